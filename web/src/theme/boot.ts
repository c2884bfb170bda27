// Runs as a plain blocking script in the document head, before the body is
// parsed, so the very first frame already wears the chosen theme instead of
// the stylesheet's light defaults. The provider re-applies the same theme
// once the interface is up. The route is taken here too, before the body's
// first-frame markup can be drawn (see firstFrame.ts).

import { takeEntryRoute } from '../firstFrame'
import { readStoredMode } from './storedMode'
import { applyTheme, resolveTheme } from './themes'

applyTheme(resolveTheme(readStoredMode() ?? 'system'))
takeEntryRoute()
