// The dialogs the page opens one at a time. What a dialog needs is fetched when first opened (and
// in the background soon after start-up), so the first screen waits for none of it.
import { lazy, Suspense } from 'react';
import type { Chat, Settings, SettingsChange, Source, SourceStatus, UpdateStatus } from '../api';
import { Boundary, PartFailed } from '../components/Boundary';
import { ConfirmDialog } from '../components/Dialog';
import { preloadMarkdown } from '../components/MarkdownText';
// In the main bundle: what is typed right after the shortcut must reach its box.
import { SearchDialog } from '../search/SearchDialog';

const loadSettings = () => import('../settings/SettingsDialog');
const loadRate = () => import('../conversation/RateDialog');
const loadSource = () => import('../sources/SourceView');
const SettingsDialog = lazy(() => loadSettings().then((m) => ({ default: m.SettingsDialog })));
const RateDialog = lazy(() => loadRate().then((m) => ({ default: m.RateDialog })));
const SourceView = lazy(loadSource);

// The answer renderer and the dialogs, fetched before they are needed.
export function preloadParts() {
  for (const load of [preloadMarkdown, loadSettings, loadRate]) void load().catch(() => undefined);
}

export type Modal =
  | { kind: 'settings'; section?: string }
  | { kind: 'search' }
  | { kind: 'rate'; chat: Chat }
  | { kind: 'source'; projectId: number; source: Source; status?: SourceStatus }
  | { kind: 'confirm'; title: string; text: string; confirm: string; action: () => Promise<void> };

interface Props {
  modal: Modal | null;
  onClose: () => void;
  settings: Settings;
  update: UpdateStatus | null;
  onChangeSettings: (change: SettingsChange) => Promise<Settings>;
  onUpdate: (update: UpdateStatus) => void;
  onRated: (chat: Chat) => void;
  onFailed: (error: unknown) => void; // a confirmed action that failed
}

export function Modals({ modal, onClose, settings, update, onChangeSettings, onUpdate, onRated, onFailed }: Props) {
  return (
    <>
      <Boundary key={modal?.kind} fallback={<PartFailed onClose={onClose} />}>
        <Suspense fallback={null}>
          {modal?.kind === 'settings' && <SettingsDialog settings={settings} update={update} section={modal.section} onChange={onChangeSettings} onUpdate={onUpdate} onClose={onClose} />}
          {modal?.kind === 'search' && <SearchDialog onClose={onClose} />}
          {modal?.kind === 'rate' && <RateDialog chat={modal.chat} onClose={onClose} onRated={onRated} />}
          {modal?.kind === 'source' && <SourceView projectId={modal.projectId} source={modal.source} status={modal.status} onClose={onClose} />}
        </Suspense>
      </Boundary>
      {modal?.kind === 'confirm' && (
        <ConfirmDialog
          title={modal.title}
          text={modal.text}
          confirm={modal.confirm}
          onClose={onClose}
          onConfirm={() => {
            onClose();
            modal.action().catch(onFailed);
          }}
        />
      )}
    </>
  );
}
