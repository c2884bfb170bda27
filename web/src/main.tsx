// Installs window.__mirloDeliver before anything can listen for host events.
import './host/bridge'
// The two font families ship with the interface: it must look right offline
// and tell no font service that it started.
import '@fontsource/jetbrains-mono/300.css'
import '@fontsource/jetbrains-mono/400.css'
import '@fontsource/jetbrains-mono/500.css'
import '@fontsource/jetbrains-mono/600.css'
import '@fontsource/jetbrains-mono/700.css'
import '@fontsource/orbitron/400.css'
import '@fontsource/orbitron/500.css'
import '@fontsource/orbitron/600.css'
import '@fontsource/orbitron/700.css'
import '@fontsource/orbitron/800.css'
import '@fontsource/orbitron/900.css'
import './index.css'
import { afterNextPaint } from './lib/afterPaint'

// The entry document already holds the music page's first frame (see
// prerender.tsx and firstFrame.ts), which the window draws once the document
// and the stylesheet are in. The interface's script, which takes the frame
// over, is run after that frame is on screen, not before it.
afterNextPaint()
  .then(() => import('./start'))
  .catch((error) => console.error('[main] The interface could not be started:', error))
