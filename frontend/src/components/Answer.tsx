// The final answer of a question: Markdown, confidence with its reasoning, cited sources, and a
// note when the service ended early.
import type { Source, SourceStatus } from '../api';
import { useI18n, type MessageKey } from '../i18n';
import type { FinalAnswer } from '../turns';
import { lazy, Suspense } from 'react';
import { Boundary } from './Boundary';
import { SourceMark } from './SourceMark';

const Markdown = lazy(() => import('./Markdown'));

interface Props {
  final: FinalAnswer;
  onOpenSource: (source: Source, status?: SourceStatus) => void;
  statuses?: (SourceStatus | undefined)[]; // by position in the sources
  rating?: number | null;
  onRate?: () => void;
}

export function Answer({ final, onOpenSource, statuses, rating, onRate }: Props) {
  const { t } = useI18n();
  const level = ['high', 'medium', 'low'].includes(final.confidence) ? final.confidence : 'low';
  const reason =
    final.forced === 'max_steps' && final.maxSteps != null ? t('answer.forcedLimit', { n: String(final.maxSteps) }) : final.forced;
  return (
    <section className="answer" aria-label={t('answer.title')}>
      {final.forced && (
        <p className="notice warning" role="note">
          {t('answer.forced', { reason })}
        </p>
      )}
      {/* Plain text until the renderer has loaded, and for good if it cannot be loaded. */}
      <Boundary fallback={<div className="markdown plain">{final.answer}</div>}>
        <Suspense fallback={<div className="markdown plain">{final.answer}</div>}>
          <Markdown text={final.answer} />
        </Suspense>
      </Boundary>
      <div className={`confidence confidence-${level}`}>
        <span className="badge">
          {t('answer.confidence')}: {t(`answer.confidence.${level}` as MessageKey)}
        </span>
        {final.confidenceReasoning && <span className="reasoning">{final.confidenceReasoning}</span>}
      </div>
      <div className="sources">
        <h4>{t('answer.sources')}</h4>
        {final.sources.length === 0 ? (
          <p className="muted">{t('answer.noSources')}</p>
        ) : (
          <ul>
            {final.sources.map((s, i) => (
              <li key={i}>
                <button type="button" className="link source-link" onClick={() => onOpenSource(s, statuses?.[i])} disabled={!s.file_path}>
                  <code>{s.file_path ?? '?'}</code>
                  {s.line_numbers && <span className="lines">:{s.line_numbers}</span>}
                </button>
                <SourceMark status={statuses?.[i]} />
                {s.relevance && <span className="relevance">{s.relevance}</span>}
              </li>
            ))}
          </ul>
        )}
      </div>
      {onRate && (
        <div className="answer-actions">
          <button type="button" onClick={onRate}>
            {rating ? t('answer.rated', { n: rating }) : t('answer.rate')}
          </button>
        </div>
      )}
    </section>
  );
}
