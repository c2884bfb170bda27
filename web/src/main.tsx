import React from 'react'
import ReactDOM from 'react-dom/client'
// Installs window.__mirloDeliver before anything can listen for host events.
import './host/bridge'
import './index.css'

ReactDOM.createRoot(document.getElementById('root')!).render(
  <React.StrictMode>
    <main className="flex h-screen items-center justify-center">
      <h1 className="text-2xl font-semibold">Mirlo</h1>
    </main>
  </React.StrictMode>,
)
