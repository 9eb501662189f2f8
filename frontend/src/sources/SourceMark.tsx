// The mark beside a citation whose lines changed, or whose file is gone, since the answer.
import type { SourceStatus } from '../api';
import { useI18n } from '../i18n';
import { describe, markOf } from './sourceStatus';

export function SourceMark({ status }: { status?: SourceStatus }) {
  const { lang } = useI18n();
  const mark = markOf(status, lang);
  if (!mark) return null;
  const text = describe(status, lang);
  return (
    <span className={`tag source-mark source-${status!.status}`} title={text} role="note" aria-label={text}>
      {mark}
    </span>
  );
}
