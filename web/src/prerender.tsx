// Build-time only: the music page's first frame as markup, written into the
// entry document so that the window shows the page as soon as the document
// and its stylesheet are in, before the script has loaded. The script then
// takes the markup over (hydration) instead of drawing it again, so the
// first render here must be the first render in the window: the same tree
// (App's, with the router at the music page) from the same fresh stores.

import { StrictMode } from 'react'
import { renderToString } from 'react-dom/server'
import { StaticRouter } from 'react-router-dom/server'
import { AppRoutes } from './App'
import { ThemeProvider } from './theme/ThemeProvider'

export function renderFirstFrame(path: string): string {
  return renderToString(
    <StrictMode>
      <ThemeProvider>
        <StaticRouter location={path}>
          <AppRoutes />
        </StaticRouter>
      </ThemeProvider>
    </StrictMode>,
  )
}
