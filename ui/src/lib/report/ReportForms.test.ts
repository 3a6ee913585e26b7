import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { pageNotices } from '../hub/notices';
import { fakeCore } from '../../test/FakeSocket';
import { ReportForms } from './ReportForms.svelte';
import { errorSeed } from './reportText';

afterEach(() => useBridge(null));

function core(answers: Record<string, () => unknown>) {
  const calls: string[] = [];
  const { client } = fakeCore((cmd) => {
    calls.push(cmd);
    const answer = answers[cmd];
    return answer ? answer() : null;
  });
  useBridge(client);
  return calls;
}

const chat = { folder: '/p', sid: 's1', title: 'Fix the build' };

describe('the report forms', () => {
  it('open from an error card with the picture, the chat and the error', async () => {
    core({ report_snapshot: () => '/home/u/.lumo/reports/shot.png' });
    const forms = new ReportForms();
    const seed = errorSeed('API error', 'bad gateway', { agent: 'Codex', version: '0.9', model: 'gpt-5' });
    await forms.openReport('error', chat, seed);
    expect(forms.open).toEqual({
      kind: 'report',
      via: 'error',
      shot: '/home/u/.lumo/reports/shot.png',
      shotErr: null,
      chat,
      seed: { title: 'API error', text: 'bad gateway', agent: 'Codex', version: '0.9', model: 'gpt-5' },
    });
    // One form at a time.
    forms.openRequest('whatsnew');
    expect(forms.open?.kind).toBe('report');
  });

  it('say why there is no picture', async () => {
    core({
      report_snapshot: () => {
        throw new Error('Error: The window could not be captured.');
      },
    });
    const forms = new ReportForms();
    await forms.openReport('sidebar');
    expect(forms.open).toMatchObject({ shot: null, shotErr: 'The window could not be captured.' });
  });

  it("open for the notch bar's request only when one waits, once", async () => {
    let waiting = true;
    const calls = core({
      hub_take_report: () => {
        const was = waiting;
        waiting = false;
        return was;
      },
      report_snapshot: () => '/s.png',
    });
    const forms = new ReportForms();
    await forms.takeNotchRequest(chat);
    expect(forms.open).toMatchObject({ kind: 'report', via: 'notch', chat });
    forms.closed();
    await forms.takeNotchRequest(chat);
    expect(forms.open).toBeNull();
    expect(calls.filter((c) => c === 'hub_take_report')).toHaveLength(2);
  });

  it('thank the user with the number of what was sent', async () => {
    core({ report_snapshot: () => '/s.png' });
    const forms = new ReportForms();
    forms.openRequest('whatsnew');
    forms.closed(12);
    expect(pageNotices.notices.at(-1)).toMatchObject({
      text: "Thanks — we got your idea (#12). We'll reply by email.",
      kind: 'info',
    });
  });
});
