// A chat as a Markdown document: each question with its steps, answer, confidence and sources.
import { api, type Chat, type Message, type Project } from '../api';
import { engineLabel } from '../settings/engineForm';
import { buildTurns, type Unanswered } from './turns';
import type { Language, Translate } from '../i18n';
import { sourceNotes } from '../sources/sourceStatus';
import { chatTitle } from '../titles';
import { failureMessage, forcedNote, shownAnswer, shownReasoning } from './failures';
import { authFailure, errorFailure, hintText } from './failureTexts';

// Reads the chat and hands it to the browser as a Markdown file. Without the sources' statuses
// the export is still made, only without their notes.
export async function exportChat(chat: Chat, project: Project | undefined, t: Translate, lang: Language) {
  const [list, statuses] = await Promise.all([api.messages(chat.id), project?.is_demo ? null : api.sourcesStatus(chat.id).catch(() => null)]);
  download(exportFileName(chatTitle(chat.title, t)), chatToMarkdown(chat, project?.name ?? '', list, t, lang, statuses ? sourceNotes(statuses.sources, lang) : undefined));
}

// `sourceNote` tells, for an answer's message id and a source's position, what has changed in
// the cited file since the answer (nothing when it still stands or is not known).
export function chatToMarkdown(chat: Chat, projectName: string, messages: Message[], t: Translate, lang: Language, sourceNote?: (messageId: number, index: number) => string | undefined): string {
  const out: string[] = [`# ${chatTitle(chat.title, t)}`, '', `${t('export.project')}: ${projectName}`, ''];
  for (const turn of buildTurns(messages)) {
    out.push(`## ${t('ask.label')}`, '', turn.question, '');
    if (turn.steps.length > 0) {
      out.push(`### ${t('run.stepsTitle')}`, '');
      turn.steps.forEach((s, i) => {
        const tools = s.tools.length > 0 ? ` (${t('run.tools', { names: s.tools.join(', ') })})` : '';
        out.push(`${i + 1}. ${s.text.replace(/\n+/g, ' ')}${tools}`.trimEnd());
      });
      out.push('');
    }
    if (turn.final) {
      const f = turn.final;
      out.push(`## ${t('answer.title')}`, '', shownAnswer(f.answer, t), '');
      const level = t(`answer.confidence.${f.confidence}` as Parameters<Translate>[0]);
      out.push(`**${t('answer.confidence')}:** ${level}${f.confidenceReasoning ? ` — ${shownReasoning(f.confidenceReasoning, t)}` : ''}`, '');
      if (f.engine) out.push(`**${t('answer.engine')}:** ${engineLabel(f.engine, t)}`, '');
      if (f.forced) out.push(`> ${forcedNote(f, t)}`, '');
      if (f.sources.length > 0) {
        out.push(`### ${t('answer.sources')}`, '');
        f.sources.forEach((s, i) => {
          const cited = s.file_path ? `\`${s.file_path}\`${s.line_numbers ? ` (${t('answer.lines', { lines: s.line_numbers })})` : ''}` : (s.text ?? '');
          out.push(`- ${cited}${s.relevance ? ` — ${s.relevance}` : ''}`);
          const note = turn.finalMessageId !== undefined ? sourceNote?.(turn.finalMessageId, i) : undefined;
          if (note) out.push(`  - ⚠ ${note}`);
        });
        out.push('');
      }
    }
    if (turn.unanswered) out.push(`**${t('outcome.label')}:** ${outcomeText(turn.unanswered, t, lang)}`, '');
  }
  return out.join('\n').replace(/\n{3,}/g, '\n\n').trimEnd() + '\n';
}

// A question's end in one line: what happened, what failed when known, and the failure's code.
function outcomeText(o: Unanswered, t: Translate, lang: Language): string {
  if (o.kind === 'stopped') return t('run.stopped');
  if (o.kind === 'unknown') return t('outcome.unknown');
  if (o.kind === 'refused') {
    const refusal = authFailure(o.reason, lang);
    return [refusal.title, refusal.reason, failureMessage(o.message, undefined, t), `(${t('error.code', { code: `auth_error / ${o.reason ?? ''}` })})`].filter(Boolean).join(' — ');
  }
  const failure = errorFailure(o.code, o.message, lang);
  const message = failureMessage(o.message, o.code, t);
  return [failure.title, message, hintText(failure.hint, lang), o.code ? `(${t('error.code', { code: o.code })})` : ''].filter(Boolean).join(' — ');
}

export function exportFileName(title: string): string {
  const base = title.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 80);
  return `${base || 'chat'}.md`;
}

export function download(name: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
