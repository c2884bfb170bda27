// Stand-in until the settings pages land.
export function SettingsPermissions() {
  return <h1 className="font-display text-fs-lg">PERMISSIONS</h1>
}
