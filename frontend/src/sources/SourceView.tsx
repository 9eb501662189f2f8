// A cited source: the cited lines with their surroundings, highlighted, read through the
// program's file route (confined to the project folder). Loaded only when first opened.
import { useEffect, useMemo, useRef, useState } from 'react';
import { api, ApiError, type FileWindow, type Source, type SourceStatus } from '../api';
import { ensureLanguage, highlightNow, languageOfPath } from '../highlight';
import { useI18n } from '../i18n';
import { describe, shownNowText } from './sourceStatus';
import { contextWindow, lineRange } from '../conversation/turns';
import { Dialog } from '../components/Dialog';

export default function SourceView({ projectId, source, status, onClose }: { projectId: number; source: Source; status?: SourceStatus; onClose: () => void }) {
  const { t, lang } = useI18n();
  const path = source.file_path ?? '';
  // Lines that moved since the answer are shown where they stand now.
  const moved = status?.moved_to;
  const range = useMemo(
    () => (moved ? { from: moved.start_line, to: moved.end_line } : lineRange(source.line_numbers) ?? { from: 1, to: 1 }),
    [source.line_numbers, moved],
  );
  const changeNote = describe(status, lang);
  // A demonstration's source brings its cited lines: they are the view, and nothing is read.
  const recorded = useMemo<FileWindow | null>(() => {
    const cited = source.cited_lines;
    if (!cited || cited.length === 0) return null;
    const from = lineRange(source.line_numbers)?.from ?? 1;
    return { path, start_line: from, end_line: from + cited.length - 1, total_lines: null, lines: cited };
  }, [source, path]);
  const [view, setView] = useState<FileWindow | null>(recorded);
  const [error, setError] = useState<{ text: string; demo: boolean } | null>(null);
  const [langReady, setLangReady] = useState(false);
  const [span, setSpan] = useState(() => contextWindow(range));
  const language = languageOfPath(path);

  useEffect(() => {
    if (recorded) return;
    let live = true;
    api
      .file(projectId, path, span.start, span.end)
      .then((w) => live && setView(w))
      .catch((e) => live && setError({ text: e instanceof ApiError ? e.message : String(e), demo: e instanceof ApiError && e.code === 'DEMO_PROJECT_NO_FILES' }));
    return () => {
      live = false;
    };
  }, [projectId, path, span, recorded]);

  useEffect(() => {
    if (language) void ensureLanguage(language).then(setLangReady);
  }, [language]);

  // Highlighted as a whole, then split into lines, so that multi-line tokens keep their colour
  // (highlight.js closes and reopens its spans at each line break in its output).
  const lines = useMemo(() => {
    if (!view) return [];
    const code = view.lines.join('\n');
    const html = language && langReady ? highlightNow(code, language) : undefined;
    if (html === undefined) return view.lines.map((l) => ({ text: l }));
    return splitHighlighted(html).map((h) => ({ html: h }));
  }, [view, language, langReady]);

  // Only the code scrolls to the cited lines: scrolling the dialog too would put the note on a
  // change under its title in a narrow window.
  const code = useRef<HTMLPreElement>(null);
  useEffect(() => {
    const box = code.current;
    const line = document.getElementById(`src-line-${range.from}`);
    if (!box || !line) return;
    box.scrollTop = Math.max(0, line.offsetTop - box.offsetTop - (box.clientHeight - line.offsetHeight) / 2);
  }, [lines, range.from]);

  return (
    <Dialog title={`${t('source.title')}: ${path}${source.line_numbers ? `:${source.line_numbers}` : ''}`} onClose={onClose} className="source-dialog">
      {changeNote && (
        <p className="notice warning source-change" role="note">
          {changeNote} {status?.status === 'changed' && shownNowText(lang)}
        </p>
      )}
      {/* A demonstration has no files to show: said plainly, not as a failure. */}
      {error && (
        <p className={error.demo ? 'notice' : 'notice error'} role={error.demo ? 'status' : 'alert'}>
          {error.text}
        </p>
      )}
      {!error && !view && <p className="muted">{t('source.loading')}</p>}
      {view && (
        <>
          <p className="muted small">
            {recorded && `${t('source.recorded')} `}
            {view.total_lines == null
              ? t('source.ofUnknown', { from: view.start_line, to: view.end_line })
              : t('source.of', { from: view.start_line, to: view.end_line, total: view.total_lines })}
          </p>
          <pre ref={code} className="code-view hljs" tabIndex={0} aria-label={path}>
            {lines.map((l, i) => {
              const n = view.start_line + i;
              const cited = n >= range.from && n <= range.to;
              return (
                <div key={n} id={`src-line-${n}`} className={cited ? 'line cited' : 'line'}>
                  <span className="ln" aria-hidden="true">{n}</span>
                  {'html' in l ? <span dangerouslySetInnerHTML={{ __html: l.html || ' ' }} /> : <span>{l.text || ' '}</span>}
                </div>
              );
            })}
          </pre>
          {!recorded && (view.start_line > 1 || (view.total_lines != null && view.end_line < view.total_lines)) ? (
            <div className="actions">
              <button type="button" onClick={() => setSpan({ start: Math.max(1, span.start - 100), end: Math.min(span.end + 100, Math.max(1, span.start - 100) + 399) })}>
                {t('source.more')}
              </button>
            </div>
          ) : null}
        </>
      )}
    </Dialog>
  );
}

// Splits highlighted HTML at line breaks, closing the open spans at each break and reopening
// them on the next line, so every line is well-formed on its own.
export function splitHighlighted(html: string): string[] {
  const out: string[] = [];
  const open: string[] = [];
  let line = '';
  const re = /(<span[^>]*>)|(<\/span>)|(\n)|([^<\n]+)|(<)/g;
  for (const m of html.matchAll(re)) {
    if (m[1]) {
      open.push(m[1]);
      line += m[1];
    } else if (m[2]) {
      open.pop();
      line += m[2];
    } else if (m[3]) {
      out.push(line + '</span>'.repeat(open.length));
      line = open.join('');
    } else {
      line += m[0];
    }
  }
  out.push(line);
  return out;
}
