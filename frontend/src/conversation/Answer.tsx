// The final answer of a question: Markdown, confidence with its reasoning, cited sources, and a
// note when the service ended early.
import type { Source, SourceStatus } from '../api';
import { useI18n, type MessageKey } from '../i18n';
import { forcedNote, shownAnswer, shownReasoning } from './failures';
import { codeSpans, type FinalAnswer } from './turns';
import { SourceMark } from '../sources/SourceMark';
import { MarkdownText } from '../components/MarkdownText';
import { EngineLabel } from './EngineLabel';

interface Props {
  final: FinalAnswer;
  onOpenSource: (source: Source, status?: SourceStatus) => void;
  statuses?: (SourceStatus | undefined)[]; // by position in the sources
  rating?: number | null;
  onRate?: () => void;
  number?: number; // the question's place in the chat, which tells its answer's region apart
}

export function Answer({ final, onOpenSource, statuses, rating, onRate, number }: Props) {
  const { t } = useI18n();
  const level = ['high', 'medium', 'low'].includes(final.confidence) ? final.confidence : 'low';
  return (
    <section className="answer" aria-label={number ? `${t('answer.title')} ${number}` : t('answer.title')}>
      {final.forced && (
        <p className="notice warning" role="note">
          {forcedNote(final, t)}
        </p>
      )}
      <MarkdownText text={shownAnswer(final.answer, t)} />
      <div className={`confidence confidence-${level}`}>
        <span className="badge">
          {t('answer.confidence')}: {t(`answer.confidence.${level}` as MessageKey)}
        </span>
        <EngineLabel engine={final.engine} />
        {final.confidenceReasoning && <span className="reasoning">{shownReasoning(final.confidenceReasoning, t)}</span>}
      </div>
      <div className="sources">
        <h2>{t('answer.sources')}</h2>
        {final.sources.length === 0 ? (
          <p className="muted">{t('answer.noSources')}</p>
        ) : (
          <ul>
            {final.sources.map((s, i) => (
              <li key={i}>
                {s.file_path ? (
                  <button type="button" className="link source-link" onClick={() => onOpenSource(s, statuses?.[i])}>
                    <code>{s.file_path}</code>
                    {s.line_numbers && <span className="lines">:{s.line_numbers}</span>}
                  </button>
                ) : (
                  <span className="source-text">{s.text}</span>
                )}
                <SourceMark status={statuses?.[i]} />
                {s.relevance && (
                  <span className="relevance">
                    {codeSpans(s.relevance).map((piece, k) => (k % 2 === 1 ? <code key={k}>{piece}</code> : piece))}
                  </span>
                )}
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

