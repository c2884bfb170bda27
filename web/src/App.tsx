// The root of the interface: the theme around the router around the routes.

import { useEffect } from 'react'
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom'
import { MainLayout } from './app/MainLayout'
import { SettingsLayout } from './settings/SettingsLayout'
import { History } from './transcriptions/History'
import { MusicView } from './music/MusicView'
import { SettingsAbout } from './settings/SettingsAbout'
import { SettingsAppearance } from './settings/SettingsAppearance'
import { SettingsKeyboard } from './settings/SettingsKeyboard'
import { SettingsPermissions } from './settings/SettingsPermissions'
import { ThemeProvider } from './theme/ThemeProvider'

/** The route tree; no catch-all, so an unknown path shows an empty frame. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<MainLayout />}>
        <Route index element={<Navigate to="/music" replace />} />
        {/* In the first chunk: the music page is what a user waits for at
            start. Its sound engine and code editor load on their own. */}
        <Route path="music" element={<MusicView />} />
        <Route path="history" element={<History />} />
        <Route path="settings" element={<SettingsLayout />}>
          <Route index element={<Navigate to="appearance" replace />} />
          <Route path="appearance" element={<SettingsAppearance />} />
          <Route path="keyboard" element={<SettingsKeyboard />} />
          <Route path="permissions" element={<SettingsPermissions />} />
          <Route path="about" element={<SettingsAbout />} />
        </Route>
      </Route>
    </Routes>
  )
}

// Asking once at start puts the permission question up front; recording
// still asks for itself when it starts.
async function requestMicrophone(): Promise<void> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true })
    for (const track of stream.getTracks()) track.stop()
    console.log('[App] Microphone permission granted')
  } catch (error) {
    console.warn('[App] Microphone permission not granted:', error)
  }
}

export function App() {
  useEffect(() => {
    void requestMicrophone()
  }, [])

  return (
    <ThemeProvider>
      <BrowserRouter>
        <AppRoutes />
      </BrowserRouter>
    </ThemeProvider>
  )
}
