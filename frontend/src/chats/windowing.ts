// Which rows of a long list of equal rows are worth drawing: those in the scrolled view, plus a
// margin on each side so a quick scroll or a step of the arrow keys finds them already there.

export interface RowRange {
  start: number; // first row drawn
  end: number; // one past the last row drawn
}

export interface ListGeometry {
  count: number; // rows in the list
  rowHeight: number; // px, every row alike
  listTop: number; // px from the top of the scrolled content to the list's first row
  scrollTop: number; // px the container is scrolled
  viewport: number; // px of the container that are visible
  overscan: number; // rows drawn beyond each edge of the view
}

export function visibleRows(g: ListGeometry): RowRange {
  if (g.count <= 0) return { start: 0, end: 0 };
  const row = g.rowHeight > 0 ? g.rowHeight : 1;
  const top = g.scrollTop - g.listTop;
  const first = Math.floor(top / row);
  const last = Math.ceil((top + Math.max(0, g.viewport)) / row);
  const start = Math.min(g.count, Math.max(0, first - g.overscan));
  const end = Math.max(start, Math.min(g.count, last + g.overscan));
  return { start, end };
}

// The scroll position that brings row `index` into view, or null when it is already wholly in it:
// centred for a jump (a search result, a link), so its neighbours show too, or moved the least
// for a step of the arrow keys.
export function scrollToShow(index: number, g: Omit<ListGeometry, 'count' | 'overscan'>, how: 'center' | 'nearest'): number | null {
  const rowTop = g.listTop + index * g.rowHeight;
  if (rowTop >= g.scrollTop && rowTop + g.rowHeight <= g.scrollTop + g.viewport) return null;
  if (how === 'center') return Math.max(0, Math.round(rowTop - (g.viewport - g.rowHeight) / 2));
  return Math.max(0, Math.round(rowTop < g.scrollTop ? rowTop : rowTop + g.rowHeight - g.viewport));
}
