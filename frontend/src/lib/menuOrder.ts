import { PAGE_IDS, type PageId } from './pages';

function isPageId(id: string): id is PageId {
  return (PAGE_IDS as readonly string[]).includes(id);
}

/** Puts content-factory right after automation when automation is in the list, else at the end. */
function insertContentFactory(order: PageId[]): PageId[] {
  const at = order.indexOf('automation');
  if (at < 0) return [...order, 'content-factory'];
  return [...order.slice(0, at + 1), 'content-factory', ...order.slice(at + 1)];
}

/** The menu order shown for a stored id list: repairs lists from older versions and foreign input. */
export function computeMenuOrder(stored: readonly unknown[] | null | undefined): PageId[] {
  let list = (Array.isArray(stored) ? stored : []).filter((id): id is string => typeof id === 'string');
  if (list.length === 0) return [...PAGE_IDS];
  if (!list.includes('home')) list = ['home', ...list];

  const cf = list.indexOf('content-factory');
  const settings = list.indexOf('settings');
  if (cf >= 0 && settings >= 0 && cf > settings && list.includes('automation')) {
    list = list.filter((id) => id !== 'content-factory');
    list.splice(list.indexOf('automation') + 1, 0, 'content-factory');
  }

  let order: PageId[] = [];
  for (const id of list) if (isPageId(id) && !order.includes(id)) order.push(id);

  for (const id of PAGE_IDS) {
    if (order.includes(id)) continue;
    order = id === 'content-factory' ? insertContentFactory(order) : [...order, id];
  }
  return order;
}

/** Moves one id to the place of another, as a drop of the dragged menu item does. */
export function moveItem(order: readonly PageId[], from: PageId, to: PageId): PageId[] {
  const a = order.indexOf(from);
  const b = order.indexOf(to);
  if (a < 0 || b < 0 || a === b) return [...order];
  const next = [...order];
  next.splice(a, 1);
  next.splice(b, 0, from);
  return next;
}
