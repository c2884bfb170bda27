// Theme colours live in CSS custom properties (written by applyTheme), so an
// opacity suffix ("bg-primary/10", "bg-primary/[0.08]") cannot be applied to
// a hex value at build time; colour-mix does it in the browser instead.
const themeColour = (name) =>
  `color-mix(in srgb, var(--color-${name}) calc(<alpha-value> * 100%), transparent)`

const themeColourNames = [
  'background',
  'background-secondary',
  'background-tertiary',
  'card',
  'card-hover',
  'foreground',
  'foreground-secondary',
  'foreground-muted',
  'border',
  'border-hover',
  'primary',
  'primary-hover',
  'primary-foreground',
  'accent',
  'accent-hover',
  'accent-foreground',
  'muted',
  'muted-foreground',
  'success',
  'success-foreground',
  'warning',
  'warning-foreground',
  'error',
  'error-foreground',
  'info',
  'info-foreground',
]

// The compact scale of the nexus layer; outside it the variables are unset
// and these sizes fall back to the inherited one.
export const fontSizeScale = ['3xs', '2xs', 'xs', 'sm', 'md', 'base', 'lg']

/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  darkMode: 'class',
  theme: {
    extend: {
      // A window too low for the music page's usual spacing: there the
      // spacing tightens so that the play bar and some code stay in view.
      screens: { short: { raw: '(max-height: 519px)' } },
      colors: Object.fromEntries(themeColourNames.map((name) => [name, themeColour(name)])),
      borderColor: {
        DEFAULT: 'var(--color-border)',
      },
      fontSize: Object.fromEntries(fontSizeScale.map((step) => [`fs-${step}`, `var(--fs-${step})`])),
      keyframes: {
        'fade-in': {
          from: { opacity: '0', transform: 'translateY(4px)' },
          to: { opacity: '1', transform: 'translateY(0)' },
        },
      },
      animation: {
        'fade-in': 'fade-in 0.5s ease-out forwards',
        // The play button's ring: three pulses when playing starts, then it
        // rests on the button's edge. An endless one keeps the web view
        // painting a frame sixty times a second for as long as music plays.
        'ping-few': 'ping 1s cubic-bezier(0, 0, 0.2, 1) 3',
      },
    },
  },
  plugins: [],
}
