// The play button's ring pulses a few times when playing starts and then
// rests: an endless animation keeps the web view painting a frame sixty
// times a second for as long as the music plays.
import { cleanup, render, screen } from '@testing-library/react'
import type { Config } from 'tailwindcss'
import defaultTheme from 'tailwindcss/defaultTheme'
import { afterEach, expect, test } from 'vitest'
import { PlayBar } from './PlayBar'
import type { MusicPage } from './useMusicPage'

afterEach(cleanup)

// The stylesheet's configuration is plain JavaScript outside the sources.
const configFile = '../../tailwind.config.js'
const { default: config } = (await import(/* @vite-ignore */ configFile)) as { default: Config }
const animations: Record<string, string> = { ...defaultTheme.animation, ...config.theme?.extend?.animation }

test('while playing, the ring pulses a few times and rests', () => {
  const page = { song: 's("bd")', hasCode: true, composing: false, isPlaying: true, muted: false, volume: 0.8, copied: false }
  render(<PlayBar page={page as unknown as MusicPage} />)
  const name = /(?:^| )animate-(\S+)/.exec(screen.getByTestId('play-ring').className)?.[1]
  expect(name).toBeDefined()
  const animation = animations[name!]
  expect(animation).toBeDefined()
  expect(animation).not.toMatch(/infinite/)
  const count = Number(/ (\d+)(?: |$)/.exec(animation)?.[1])
  expect(count).toBeGreaterThan(0)
  expect(count).toBeLessThanOrEqual(5)
})
