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

export function StatsCard({ title, value, icon }: StatsCardProps) {
  return (
    <Card className="p-4">
      <div className="flex items-center justify-between">
        <div>
          <p className="text-sm font-medium text-foreground-muted">{title}</p>
          <p className="text-2xl font-bold text-foreground">{value}</p>
        </div>
        <div className="text-foreground-muted opacity-80">{icon}</div>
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
    <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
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
