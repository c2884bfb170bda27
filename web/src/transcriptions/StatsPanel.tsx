// The three totals above the history list. They are read when the panel
// appears, whenever a new transcription is announced, and whenever the page
// says rows were deleted (`refresh` changes).
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react'
import { Clock, FileText, Mic } from 'lucide-react'
import { database } from '../host/commands'
import { Card } from './Card'
import { formatDuration } from './format'
import { useHostEvent } from '../host/useHostEvent'

import type { TranscriptionStats } from '../host/records'
export type { TranscriptionStats }

interface StatsCardProps {
  title: string
  value: string
  icon: ReactNode
}

// Below the width where the three cards have room for their full size
// they stay side by side, smaller and without their icons, so that in a
// small window they take one short row above the list, not its height.
export function StatsCard({ title, value, icon }: StatsCardProps) {
  return (
    <Card className="min-w-0 p-2 sm:p-3 md:p-4">
      <div className="flex items-center justify-between gap-2">
        <div className="min-w-0">
          <p className="break-words text-xs font-medium text-foreground-muted md:text-sm">{title}</p>
          <p className="break-words text-base font-bold text-foreground sm:text-lg md:text-2xl">{value}</p>
        </div>
        <div className="hidden shrink-0 text-foreground-muted opacity-80 md:block">{icon}</div>
      </div>
    </Card>
  )
}

export function StatsPanel({ refresh = 0 }: { refresh?: number }) {
  const [stats, setStats] = useState<TranscriptionStats>({
    total_words: 0,
    total_duration: 0,
    total_count: 0,
  })

  // A reload can overtake an earlier one; only the newest answer is shown.
  const latest = useRef(0)

  const load = useCallback(async () => {
    const request = ++latest.current
    try {
      const answer = await database.getStats()
      if (request === latest.current) setStats(answer)
    } catch (error) {
      console.error('Error fetching stats:', error)
    }
  }, [])

  useEffect(() => {
    void load()
  }, [load, refresh])
  useHostEvent('transcription-added', () => void load())

  return (
    <div className="grid grid-cols-3 gap-2 sm:gap-4">
      <StatsCard
        title="Total Words Spoken"
        value={stats.total_words.toLocaleString()}
        icon={<FileText size={20} />}
      />
      <StatsCard
        title="Total Recording Time"
        value={formatDuration(stats.total_duration)}
        icon={<Clock size={20} />}
      />
      <StatsCard
        title="Total Transcriptions"
        value={stats.total_count.toLocaleString()}
        icon={<Mic size={20} />}
      />
    </div>
  )
}
