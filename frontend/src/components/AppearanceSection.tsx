import { Check } from 'lucide-react';
import { THEME_PRESETS, useTheme, type Theme } from '../stores/theme';
import { SectionCard } from './SectionCard';

const MODES: { id: Theme; label: string }[] = [
  { id: 'system', label: '跟随系统' },
  { id: 'light', label: '浅色' },
  { id: 'dark', label: '深色' },
];

/** Theme mode and colour preset, kept in the theme store. */
export function AppearanceSection() {
  const { theme, themePreset, effectiveMode, setTheme, setPreset } = useTheme();
  const modeText =
    theme === 'system'
      ? `跟随系统，当前为${effectiveMode === 'dark' ? '深色' : '浅色'}`
      : theme === 'dark'
        ? '已选择深色主题'
        : '已选择浅色主题';
  return (
    <SectionCard title="外观">
      <div className="space-y-4 text-sm">
        <div>
          <div className="mb-2 text-xs text-muted-foreground">主题模式</div>
          <div className="inline-flex rounded-lg border border-border p-0.5" role="radiogroup" aria-label="主题模式">
            {MODES.map((m) => (
              <button
                key={m.id}
                type="button"
                role="radio"
                aria-checked={theme === m.id}
                onClick={() => setTheme(m.id)}
                className={`rounded-md px-3 py-1 ${theme === m.id ? 'bg-primary text-primary-foreground' : 'text-muted-foreground hover:text-foreground'}`}
              >
                {m.label}
              </button>
            ))}
          </div>
          <p className="mt-1.5 text-xs text-faint">{modeText}</p>
        </div>
        <div>
          <div className="mb-2 text-xs text-muted-foreground">主题色彩</div>
          <div className="flex flex-wrap gap-2" role="radiogroup" aria-label="主题色彩">
            {THEME_PRESETS.map((p) => (
              <button
                key={p.id}
                type="button"
                role="radio"
                aria-checked={themePreset === p.id}
                onClick={() => setPreset(p.id)}
                className={`flex items-center gap-2 rounded-lg border px-3 py-1.5 ${
                  themePreset === p.id ? 'border-primary bg-primary/10' : 'border-border hover:bg-accent'
                }`}
              >
                <span
                  className="flex h-4 w-4 items-center justify-center rounded-full"
                  style={{ backgroundColor: effectiveMode === 'dark' ? p.dark : p.light }}
                >
                  {themePreset === p.id && <Check className="h-3 w-3 text-white" />}
                </span>
                {p.label}
              </button>
            ))}
          </div>
        </div>
      </div>
    </SectionCard>
  );
}
