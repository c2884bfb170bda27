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

export function SettingsLayout() {
  return (
    <div className="flex h-full">
      <aside className="w-56 border-r border-border bg-card/30 p-4">
        <h2 className="font-display text-fs-lg tracking-wide text-foreground mb-4">SETTINGS</h2>
        <nav className="space-y-0.5">
          {settingsNavItems.map(({ to, icon: Icon, label }) => (
            <NavLink
              key={to}
              to={to}
              className={({ isActive }) =>
                cn(
                  'flex items-center gap-3 px-3 py-2 text-fs-sm transition-colors',
                  isActive
                    ? 'text-primary bg-primary/[0.08] border-l-2 border-primary'
                    : 'text-foreground-muted hover:text-foreground hover:bg-muted/30 border-l-2 border-transparent',
                )
              }
            >
              <Icon size={14} />
              <span className="data-readout tracking-wider">{label.toUpperCase()}</span>
            </NavLink>
          ))}
        </nav>
      </aside>
      <div className="flex-1 overflow-auto p-6">
        <Outlet />
      </div>
    </div>
  )
}
