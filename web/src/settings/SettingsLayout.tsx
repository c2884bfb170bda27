// The settings page (route "settings"): its own navigation on the left and the
// chosen panel beside it.
//
// settings/ is this page's folder: the four panels (appearance, keyboard,
// permissions, about), the settings store and their tests.

import { NavLink, Outlet } from 'react-router-dom'
import { Info, Keyboard, Palette, Shield } from 'lucide-react'
import { cn } from '../ui/cn'
import type { NavItem } from '../app/MainLayout'

export const settingsNavItems: NavItem[] = [
  { to: '/settings/appearance', icon: Palette, label: 'Appearance' },
  { to: '/settings/keyboard', icon: Keyboard, label: 'Keyboard' },
  { to: '/settings/permissions', icon: Shield, label: 'Permissions' },
  { to: '/settings/about', icon: Info, label: 'About' },
]

// In a narrow window the menu keeps only its icons (each named for the
// pointer and for screen readers), so the panels keep most of the width.
export function SettingsLayout() {
  return (
    <div className="flex h-full">
      <aside className="w-14 shrink-0 border-r border-border bg-card/30 px-2 py-4 md:w-56 md:p-4">
        <h2 className="mb-4 hidden font-display text-fs-lg tracking-wide text-foreground md:block">SETTINGS</h2>
        <nav className="space-y-0.5" aria-label="Settings">
          {settingsNavItems.map(({ to, icon: Icon, label }) => (
            <NavLink
              key={to}
              to={to}
              title={label}
              aria-label={label}
              className={({ isActive }) =>
                cn(
                  'flex items-center justify-center gap-3 py-2 text-fs-sm transition-colors md:justify-start md:px-3',
                  isActive
                    ? 'text-primary bg-primary/[0.08] border-l-2 border-primary'
                    : 'text-foreground-muted hover:text-foreground hover:bg-muted/30 border-l-2 border-transparent',
                )
              }
            >
              <Icon size={14} className="shrink-0" />
              <span className="data-readout hidden tracking-wider md:inline">{label.toUpperCase()}</span>
            </NavLink>
          ))}
        </nav>
      </aside>
      <div className="min-w-0 flex-1 overflow-y-auto p-4 md:p-6">
        <Outlet />
      </div>
    </div>
  )
}
