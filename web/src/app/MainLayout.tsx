// The frame around every page: the navigation rail on the left, the page in
// the middle, and the update notice. It stays mounted for the whole run.
//
// app/ is that frame and its update notice; the routes are App.tsx's.

import { useEffect } from 'react'
import { NavLink, Outlet } from 'react-router-dom'
import { Music, Settings } from 'lucide-react'
import type { LucideIcon } from 'lucide-react'
import { UpdateToast } from './UpdateToast'
import { cn } from '../ui/cn'
import { useSettingsStore } from '../settings/settingsStore'

export interface NavItem {
  to: string
  icon: LucideIcon
  label: string
}

// The history page has a route but, on purpose, no rail link.
export const navItems: NavItem[] = [
  { to: '/music', icon: Music, label: 'Music' },
  { to: '/settings', icon: Settings, label: 'Settings' },
]

export function MainLayout() {
  useEffect(() => {
    void useSettingsStore.getState().loadSettings()
  }, [])

  return (
    <div className="flex h-screen bg-background">
      <nav className="flex w-14 flex-col items-center border-r border-border bg-card/50 py-4">
        <div className="mb-6 flex h-8 w-8 items-center justify-center">
          <div className="h-2 w-2 bg-primary glow-text" />
        </div>
        <div className="flex flex-1 flex-col items-center space-y-1">
          {navItems.map(({ to, icon: Icon, label }) => (
            <NavLink
              key={to}
              to={to}
              title={label}
              aria-label={label}
              className={({ isActive }) =>
                cn(
                  'relative flex h-10 w-10 items-center justify-center transition-colors',
                  isActive ? 'text-primary' : 'text-foreground-muted hover:text-foreground',
                )
              }
            >
              {({ isActive }) => (
                <>
                  {isActive && (
                    <span className="absolute bottom-1 left-0 top-1 w-[2px] bg-primary glow-border-strong" />
                  )}
                  <Icon size={18} className={cn(isActive && 'glow-text-subtle')} />
                </>
              )}
            </NavLink>
          ))}
        </div>
        <div className="mb-2 h-px w-6 bg-border" />
        <span className="data-readout text-fs-2xs text-foreground-muted tracking-widest">SYS</span>
      </nav>
      <main className="flex-1 overflow-auto">
        <Outlet />
      </main>
      <UpdateToast />
    </div>
  )
}
