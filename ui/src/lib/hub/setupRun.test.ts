import { describe, expect, it } from 'vitest';
import type { SetupView } from './bottomPanel';
import {
  fieldsOf,
  isDirty,
  kAskAgentMessage,
  portRange,
  readFolds,
  runPlaceholder,
  splitFiles,
  workspacePorts,
} from './setupRun';

const view: SetupView = {
  repo: {
    script: 'npm ci',
    files: ['.env'],
    run: 'npm run dev',
    source: '.lumo/settings.toml',
    from: 'workspace',
    local: null,
  },
  mine: { script: 'make', files: ['.env*', 'config.json'], run: '' },
  ports: { base: 4100, count: 10 },
};

describe('the user’s own set-up as typed', () => {
  it('fills the fields from the stored set-up, one file per line', () => {
    expect(fieldsOf(view)).toEqual({ files: '.env*\nconfig.json', script: 'make', run: '' });
    expect(fieldsOf({ ...view, mine: { script: null, files: [] } })).toEqual({ files: '', script: '', run: '' });
  });

  it.each([
    [{ files: '.env*\nconfig.json', script: 'make', run: '' }, false],
    [{ files: '  .env*\nconfig.json\n\n', script: 'make', run: '' }, false],
    [{ files: '.env*, config.json', script: 'make', run: '' }, true],
    [{ files: '.env*\nconfig.json', script: 'make ', run: '' }, true],
    [{ files: '.env*\nconfig.json', script: 'make', run: 'npm start' }, true],
  ])('%j is dirty: %s', (fields, dirty) => {
    expect(isDirty(view, fields)).toBe(dirty);
  });

  it('is never dirty before the set-up is loaded', () => {
    expect(isDirty(null, { files: 'x', script: 'y', run: 'z' })).toBe(false);
  });

  it.each([
    ['.env, config.json', ['.env', 'config.json']],
    ['  .env*\n\n, ,secrets/*.pem  \n', ['.env*', 'secrets/*.pem']],
    ['', []],
  ])('splits %j into %j', (text, files) => {
    expect(splitFiles(text)).toEqual(files);
  });
});

describe('the sheet’s other rules', () => {
  it.each([
    [null, { team: false, mine: false, ws: false }],
    ['{', { team: false, mine: false, ws: false }],
    ['"x"', { team: false, mine: false, ws: false }],
    ['{"team":true,"mine":"yes","ws":true}', { team: true, mine: false, ws: true }],
  ])('reads the fold state %j', (text, folds) => {
    expect(readFolds(text)).toEqual(folds);
  });

  it('shows a single port alone and a block as a range', () => {
    expect(portRange({ base: 4100, count: 10 })).toBe('4100–4109');
    expect(portRange({ base: 4100, count: 1 })).toBe('4100');
    expect(workspacePorts(view)).toEqual({ base: 4100, count: 10 });
    // Without a workspace the core answers the number of ports per workspace instead.
    expect(workspacePorts({ ...view, ports: 10 })).toBeNull();
  });

  it('suggests leaving the run command empty only when the team has one', () => {
    expect(runPlaceholder(view)).toBe("Leave empty to use the team's");
    expect(runPlaceholder({ ...view, repo: { ...view.repo, run: null } })).toBe('npm run dev -- --port $LUMO_PORT');
  });

  it('asks the agent for the three settings in five lines', () => {
    const lines = kAskAgentMessage.split('\n');
    expect(lines).toHaveLength(5);
    expect(lines[0]).toMatch(/^Write this project's workspace setup for Lumo in `\.lumo\/settings\.toml`/);
    expect(lines.slice(1, 4).map((l) => l.split(' — ')[0])).toEqual([
      '- `[scripts] setup`',
      '- `[include] files`',
      '- `[scripts] run`',
    ]);
  });
});
