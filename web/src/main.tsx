import React from 'react'
import ReactDOM from 'react-dom/client'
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
import { App } from './App'

// The window opens the entry document at the root, which the routes send on
// to the music page. Going there before the first render makes the music
// page the first frame, instead of a frame whose redirect is still to come.
if (window.location.pathname === '/') {
  window.history.replaceState(window.history.state, '', `/music${window.location.search}${window.location.hash}`)
}

ReactDOM.createRoot(document.getElementById('root')!).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
)
