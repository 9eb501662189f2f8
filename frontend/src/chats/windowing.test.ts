import { describe, expect, it } from 'vitest';
import { scrollToShow, visibleRows } from './windowing';

const base = { count: 1000, rowHeight: 36, listTop: 200, scrollTop: 0, viewport: 720, overscan: 5 };

describe('visibleRows', () => {
  it.each([
    // the list starts below the fold's top: rows 0..14 are (partly) in the 720 px view
    ['top of the container', {}, { start: 0, end: 20 }],
    ['scrolled into the middle', { scrollTop: 200 + 36 * 500 + 10 }, { start: 495, end: 526 }],
    ['scrolled to the very end', { scrollTop: 200 + 36 * 1000 - 720 }, { start: 975, end: 1000 }],
    ['list entirely below the view', { listTop: 5000 }, { start: 0, end: 0 }],
    ['list scrolled past', { scrollTop: 200 + 36 * 1000 + 3000 }, { start: 1000, end: 1000 }],
    ['a short list is drawn whole', { count: 3 }, { start: 0, end: 3 }],
    ['an empty list', { count: 0 }, { start: 0, end: 0 }],
    ['no height measured yet', { rowHeight: 0, count: 10 }, { start: 0, end: 10 }],
  ])('%s', (_name, change, expected) => {
    expect(visibleRows({ ...base, ...change })).toEqual(expected);
  });
});

describe('scrollToShow', () => {
  const g = { rowHeight: 36, listTop: 200, scrollTop: 1000, viewport: 720 };
  it('leaves a row that is wholly in view where it is', () => {
    expect(scrollToShow(25, g, 'center')).toBeNull();
    expect(scrollToShow(25, g, 'nearest')).toBeNull();
  });
  it('centres a jump and steps the least for the arrow keys', () => {
    // row 900 starts at 200 + 32400
    expect(scrollToShow(900, g, 'center')).toBe(32600 - 342);
    expect(scrollToShow(900, g, 'nearest')).toBe(32600 + 36 - 720);
    // row 20 starts at 920, above the view
    expect(scrollToShow(20, g, 'nearest')).toBe(920);
    // a row cut by the bottom edge counts as out of view
    expect(scrollToShow(42, g, 'nearest')).toBe(200 + 42 * 36 + 36 - 720);
    expect(scrollToShow(0, { ...g, listTop: 0 }, 'center')).toBe(0);
  });
});
