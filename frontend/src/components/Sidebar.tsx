import { DndContext, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import {
  Bot,
  FileCheck2,
  FolderKanban,
  GripVertical,
  Home,
  LayoutDashboard,
  Link2,
  Radar,
  Settings,
  Sparkles,
  type LucideIcon,
} from 'lucide-react';
import { useState } from 'react';
import { computeMenuOrder, moveItem } from '../lib/menuOrder';
import { PAGES, type PageId } from '../lib/pages';
import { useNavOrder } from '../stores/navOrder';
import { useProjects } from '../stores/project';
import { AgreementModal } from './Agreement';
import { PageHelpButton } from './PageHelp';
import { ReadFailure } from './ReadFailure';

const ICONS: Record<PageId, LucideIcon> = {
  home: Home,
  dashboard: LayoutDashboard,
  project: FolderKanban,
  audit: Sparkles,
  source: Link2,
  automation: Bot,
  'content-factory': FileCheck2,
  settings: Settings,
};

function MenuItem({ id, active, onOpen }: { id: PageId; active: boolean; onOpen: (id: PageId) => void }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id });
  const Icon = ICONS[id];
  return (
    <li
      ref={setNodeRef}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      className={`group flex items-center rounded-lg ${isDragging ? 'z-10 opacity-80 shadow-lg' : ''} ${
        active ? 'bg-primary/10 text-primary' : 'text-muted-foreground hover:bg-accent hover:text-foreground'
      }`}
    >
      <button
        ref={setActivatorNodeRef}
        type="button"
        title="拖动调整菜单顺序"
        aria-label="拖动调整菜单顺序"
        className="flex h-9 w-5 shrink-0 cursor-grab items-center justify-center opacity-0 group-hover:opacity-60 active:cursor-grabbing"
        {...attributes}
        {...listeners}
      >
        <GripVertical className="h-3.5 w-3.5" />
      </button>
      <button
        type="button"
        data-page={id}
        aria-current={active ? 'page' : undefined}
        onClick={() => onOpen(id)}
        className={`flex h-9 min-w-0 flex-1 items-center gap-2.5 pr-2 text-left text-sm ${active ? 'font-semibold' : ''}`}
      >
        <Icon className="h-4 w-4 shrink-0" />
        <span className="truncate">{PAGES[id].label}</span>
      </button>
      {active && <PageHelpButton page={id} className="mr-1 h-6 w-6" />}
    </li>
  );
}

export function Sidebar({ page, onOpen, version }: { page: PageId; onOpen: (id: PageId) => void; version: string }) {
  const stored = useNavOrder((s) => s.order);
  const setOrder = useNavOrder((s) => s.setOrder);
  const { projects, activeId, setActive, error: projectsError, load: loadProjects } = useProjects();
  const [showAgreement, setShowAgreement] = useState(false);
  const order = computeMenuOrder(stored);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 6 } }));

  function onDragEnd(e: DragEndEvent) {
    if (!e.over || e.active.id === e.over.id) return;
    setOrder(moveItem(order, e.active.id as PageId, e.over.id as PageId));
  }

  return (
    <aside className="flex w-56 shrink-0 flex-col border-r border-border bg-card">
      <div className="flex items-center gap-2 px-4 pb-3 pt-5">
        <div className="flex h-8 w-8 items-center justify-center rounded-lg bg-primary text-primary-foreground">
          <Radar className="h-5 w-5" />
        </div>
        <span className="text-lg font-bold tracking-tight">Veltora</span>
      </div>

      <div className="px-4 pb-3">
        <label htmlFor="current-project" className="mb-1 block text-xs text-muted-foreground">
          当前项目
        </label>
        <select
          id="current-project"
          className="w-full rounded-md border border-input bg-background px-2 py-1.5 text-sm outline-none focus:ring-2 focus:ring-ring/40"
          value={projects.length ? activeId : ''}
          onChange={(e) => setActive(e.target.value)}
        >
          {projects.length === 0 ? (
            <option value="">{projectsError ? '项目列表未载入' : '加载中…'}</option>
          ) : (
            projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))
          )}
        </select>
        {projectsError && (
          <ReadFailure className="mt-1 text-xs" lead="项目列表加载失败：" error={projectsError} onRetry={() => void loadProjects()} />
        )}
      </div>

      <nav className="min-h-0 flex-1 overflow-y-auto px-2" aria-label="页面">
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
          <SortableContext items={order} strategy={verticalListSortingStrategy}>
            <ul className="space-y-0.5">
              {order.map((id) => (
                <MenuItem key={id} id={id} active={id === page} onOpen={onOpen} />
              ))}
            </ul>
          </SortableContext>
        </DndContext>
      </nav>

      <div className="space-y-1 border-t border-border px-4 py-3">
        <button type="button" className="text-xs text-muted-foreground hover:text-primary" onClick={() => setShowAgreement(true)}>
          用户协议与隐私声明
        </button>
        <p className="text-[11px] text-faint">
          v{version} · {__BUILD_STAMP__}
        </p>
      </div>
      {showAgreement && <AgreementModal onClose={() => setShowAgreement(false)} />}
    </aside>
  );
}
