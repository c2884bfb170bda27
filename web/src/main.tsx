import React from 'react'
import ReactDOM from 'react-dom/client'
// Installs window.__mirloDeliver before anything can listen for host events.
import './host/bridge'
import './index.css'
import { RecordControl } from './app/RecordControl'

ReactDOM.createRoot(document.getElementById('root')!).render(
  <React.StrictMode>
    <RecordControl />
  </React.StrictMode>,
)
