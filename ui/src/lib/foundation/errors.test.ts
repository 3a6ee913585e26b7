// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { errorKind, errorText, reportPageErrors, type ErrorReport } from './errors';

class A1Error extends Error {
  override name = 'A1Error';
}

describe('errorKind', () => {
  it.each([
    [new TypeError('x'), 'typeerror'],
    [new Error('x'), 'error'],
    [Object.assign(new Error('x'), { name: 'AbortError' }), 'aborterror'],
    [new A1Error('digit in the name'), 'error'],
    [Object.assign(new Error('x'), { name: 'E'.repeat(40) }), 'e'.repeat(40)],
    [Object.assign(new Error('x'), { name: 'E'.repeat(41) }), 'error'],
    [Object.assign(new Error('x'), { name: '' }), 'error'],
    ['a thrown string', 'string'],
    [42, 'number'],
    [undefined, 'undefined'],
    [null, 'object'],
    [{ name: 'NotAnError' }, 'object'],
  ])('%o is reported as %s', (value, kind) => {
    expect(errorKind(value)).toBe(kind);
  });
});

describe('errorText', () => {
  it.each([
    [new Error('Error: Error: the folder is gone'), 'the folder is gone'],
    ['Error: plain', 'plain'],
    [new Error('No prefix. Error: inside stays'), 'No prefix. Error: inside stays'],
    ['Error:no space', 'Error:no space'],
  ])('%o reads %j', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('reportPageErrors', () => {
  it('names uncaught errors and unhandled rejections by kind and window', () => {
    const reports: ErrorReport[] = [];
    reportPageErrors(window, 'hub', (r) => reports.push(r));
    window.dispatchEvent(new ErrorEvent('error', { error: new RangeError('x'), message: 'x' }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: 'just text' });
    window.dispatchEvent(rejection);
    expect(reports).toEqual([
      { where: 'hub', kind: 'rangeerror' },
      { where: 'hub', kind: 'string', rejection: true },
    ]);
  });
});
