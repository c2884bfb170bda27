// Starts the interface: takes over the first frame's markup that the entry
// document holds for the music page, or renders the route the window was
// opened at.

import React from 'react'
import ReactDOM from 'react-dom/client'
import { App } from './App'
import { dropFirstFrame, showsFirstFrame, takeEntryRoute } from './firstFrame'

const root = document.getElementById('root')!
const app = (
  <React.StrictMode>
    <App />
  </React.StrictMode>
)
// The boot script has already taken the route (also when it did not run, as
// under the development server, taking it again changes nothing).
takeEntryRoute()
if (showsFirstFrame(root)) {
  ReactDOM.hydrateRoot(root, app)
} else {
  dropFirstFrame(root)
  ReactDOM.createRoot(root).render(app)
}
