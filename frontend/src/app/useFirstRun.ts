// The first-run gate: until the notice is accepted, the interface speaks the browser's language
// (unless the person picked one there) and is drawn in the look the app takes once accepted (the
// system's, for the stored default). Accepting stores the language shown.
import { useEffect, useLayoutEffect, useMemo, useState } from 'react';
import { setApiLanguage, type Settings, type SettingsChange } from '../api';
import { browserLanguage, normaliseLanguage, translator } from '../i18n';
import { applyTheme, normaliseTheme } from '../theme';

export function useFirstRun(settings: Settings | null, changeSettings: (change: SettingsChange) => Promise<Settings>) {
  const [pickedLanguage, setPickedLanguage] = useState(false);
  const accepted = settings?.disclaimer_accepted === true;
  const lang = accepted || pickedLanguage ? normaliseLanguage(settings?.language) : browserLanguage(navigator.languages ?? [navigator.language]);
  const i18n = useMemo(() => ({ lang, t: translator(lang) }), [lang]);

  useEffect(() => {
    setApiLanguage(lang);
    document.documentElement.lang = lang;
  }, [lang]);

  // Before the page is painted, so a dark page never flashes light first.
  const theme = !accepted && settings?.theme === 'dark' ? 'system' : normaliseTheme(settings?.theme);
  useLayoutEffect(() => applyTheme(theme), [theme]);

  const pickLanguage = (language: string) => {
    setPickedLanguage(true);
    void changeSettings({ language });
  };
  // A fresh install follows the system's light or dark look until the user picks one.
  // `choice`: where investigations run, as the notice's choice writes it.
  const accept = (choice: SettingsChange = {}) =>
    void changeSettings({ ...choice, disclaimer_accepted: true, language: lang, ...(settings?.theme === 'dark' ? { theme: 'system' } : {}) });

  return { accepted, i18n, theme, pickLanguage, accept };
}
