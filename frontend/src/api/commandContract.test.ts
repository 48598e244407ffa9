// @vitest-environment node
// The page's wrappers against the program's command table: every command a wrapper calls exists, every
// key it sends is one the command declares, of a type the command decodes, and every required key is always sent. The table is written
// by the C++ build (command_table.json in the build folder; tests/e2e/run.sh names it). What the page reads is
// checked too: beside the table the build writes the shape of each read command's answer on a filled fixture
// (command_answers.json), and every key the answer type of a wrapper declares must be in it, and every key of
// the answer in the type. Every command a wrapper calls is a read, with its answer type and a recorded
// answer, unless it is listed as no read; no list in the answers is empty, nor a map the type declares.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

interface TableArg {
  key: string;
  kind: string;
  required: boolean;
}
interface CommandTable {
  commands: Record<string, { args: TableArg[]; body: 'small' | 'large' }>;
}

const frontendDir = fileURLToPath(new URL('../..', import.meta.url));
const tablePath = process.env.VELTORA_COMMAND_TABLE ?? join(frontendDir, '..', 'build', 'test', 'command_table.json');
const wrapperFiles = ['src/api/general.ts', 'src/api/contentFactory.ts'].map((f) => join(frontendDir, f));

function loadBuilt<T>(path: string): T {
  if (!existsSync(path)) {
    throw new Error(
      `${path} is missing: build the program with its tests first ` +
        '(./scripts/build.sh build/test …) or name the command table in VELTORA_COMMAND_TABLE',
    );
  }
  return JSON.parse(readFileSync(path, 'utf8')) as T;
}

function loadTable(): CommandTable {
  return loadBuilt<CommandTable>(tablePath);
}

// An answer reduced to its shape: an object to its keys, an array to its first element, else its JSON type.
type Shape = string | { object: Record<string, Shape> } | { array: Shape | null };
interface Answers {
  commands: Record<string, { shape: Shape } | { error: string }>;
}

function loadAnswers(): Answers {
  return loadBuilt<Answers>(join(dirname(tablePath), 'command_answers.json'));
}

function compilerOptions(): ts.CompilerOptions {
  const config = ts.readConfigFile(join(frontendDir, 'tsconfig.json'), ts.sys.readFile);
  return ts.parseJsonConfigFileContent(config.config, ts.sys, frontendDir).options;
}

interface SentKey {
  key: string;
  mayBeMissing: boolean; // optional, or its type admits undefined or null
  shape: string; // what the type of the value can be, by the table's kinds: "Text", "Integer|Number", …
}
interface Call {
  where: string;
  command: string;
  keys: SentKey[];
  answer?: ts.Type; // the type given to invoke<T>
}

// The kinds a value of this type may be decoded as; "any" when the type does not say.
function shapeOf(type: ts.Type, checker: ts.TypeChecker): string {
  const parts = (type.isUnion() ? type.types : [type]).filter(
    (t) => (t.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Null | ts.TypeFlags.Void)) === 0,
  );
  const shapes = new Set<string>();
  for (const t of parts) {
    if (t.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return 'any';
    if (t.flags & ts.TypeFlags.StringLike) shapes.add('text');
    else if (t.flags & ts.TypeFlags.NumberLike) shapes.add('number');
    else if (t.flags & ts.TypeFlags.BooleanLike) shapes.add('flag');
    else if (checker.isArrayType(t)) {
      const [element] = checker.getTypeArguments(t as ts.TypeReference);
      shapes.add(element && shapeOf(element, checker) === 'text' ? 'texts' : 'structured');
    } else shapes.add('structured');
  }
  return [...shapes].sort().join('|');
}

// Whether every value of that shape is one the command decodes as its kind.
const kindTakes: Record<string, (shape: string) => boolean> = {
  Text: (s) => s === 'text',
  Texts: (s) => s === 'texts',
  Integer: (s) => s === 'number',
  Count: (s) => s === 'number',
  Number: (s) => s === 'number',
  Flag: (s) => s === 'flag',
  Structured: (s) => s.split('|').every((p) => p === 'structured' || p === 'texts'),
  Value: () => true,
};

function kindAccepts(kind: string, shape: string): boolean {
  if (shape === 'any' || shape === '') return true;
  const takes = kindTakes[kind.replace(/^Opt/, '')];
  if (!takes) throw new Error(`the table names a kind this test does not know: ${kind}`);
  return takes(shape);
}

function admitsNothing(type: ts.Type): boolean {
  const parts = type.isUnion() ? type.types : [type];
  return parts.some((t) => (t.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Null | ts.TypeFlags.Void)) !== 0);
}

// Every `invoke('name', args)` of the files, with the keys the type of `args` carries.
function invokeCalls(files: string[]): Call[] {
  return readCalls(files).calls;
}

function readCalls(files: string[]): { calls: Call[]; checker: ts.TypeChecker } {
  const program = ts.createProgram(files, compilerOptions());
  const checker = program.getTypeChecker();
  const calls: Call[] = [];
  for (const file of files) {
    const source = program.getSourceFile(file);
    if (!source) throw new Error(`cannot read ${file}`);
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'invoke') {
        const [name, args] = node.arguments;
        const { line } = source.getLineAndCharacterOfPosition(node.getStart());
        const where = `${file.slice(frontendDir.length)}:${line + 1}`;
        if (!name || !ts.isStringLiteral(name)) throw new Error(`${where}: the command name is not a literal`);
        const keys: SentKey[] = [];
        if (args) {
          for (const prop of checker.getPropertiesOfType(checker.getTypeAtLocation(args))) {
            const type = checker.getTypeOfSymbolAtLocation(prop, args);
            keys.push({
              key: prop.name,
              mayBeMissing: (prop.flags & ts.SymbolFlags.Optional) !== 0 || admitsNothing(type),
              shape: shapeOf(type, checker),
            });
          }
        }
        const [answerNode] = node.typeArguments ?? [];
        calls.push({ where, command: name.text, keys, answer: answerNode && checker.getTypeFromTypeNode(answerNode) });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { calls, checker };
}

function withoutNothing(type: ts.Type): ts.Type[] {
  const parts = type.isUnion() ? type.types : [type];
  return parts.filter((t) => (t.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Null | ts.TypeFlags.Void)) === 0);
}

// One text per way the answer's shape and the type the page reads it as part.
function shapeFaults(type: ts.Type, shape: Shape | null, path: string, checker: ts.TypeChecker, faults: string[]) {
  if (shape === null || shape === 'null') return;
  const parts = withoutNothing(type);
  if (parts.some((t) => t.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown))) return;
  if (typeof shape === 'string') {
    const fits: Record<string, ts.TypeFlags> = {
      string: ts.TypeFlags.StringLike,
      number: ts.TypeFlags.NumberLike,
      boolean: ts.TypeFlags.BooleanLike,
    };
    const flag = fits[shape];
    if (flag !== undefined && !parts.some((t) => t.flags & flag)) {
      faults.push(`${path}: the answer has a ${shape} where the type says ${checker.typeToString(type)}`);
    }
    return;
  }
  if ('array' in shape) {
    const arrays = parts.filter((t) => checker.isArrayType(t));
    if (arrays.length !== 1) {
      if (!parts.some((t) => checker.isTupleType(t))) {
        faults.push(`${path}: the answer is an array where the type says ${checker.typeToString(type)}`);
      }
      return;
    }
    const [element] = checker.getTypeArguments(arrays[0] as ts.TypeReference);
    if (element) shapeFaults(element, shape.array, `${path}[0]`, checker, faults);
    return;
  }
  // An intersection (`A & { extra }`) is one object type with the members of all its parts.
  const objects = parts.filter((t) => t.flags & (ts.TypeFlags.Object | ts.TypeFlags.Intersection) && !checker.isArrayType(t));
  if (objects.length !== 1) {
    if (objects.length === 0) faults.push(`${path}: the answer is an object where the type says ${checker.typeToString(type)}`);
    return; // a union of object types: which one applies is the page's reading, not a key's name
  }
  const [object] = objects;
  const props = checker.getPropertiesOfType(object);
  const index = checker.getIndexInfoOfType(object, ts.IndexKind.String);
  if (props.length === 0 && index) {
    // Its members would go unchecked, as a list's items would.
    if (Object.keys(shape.object).length === 0) faults.push(`${path}: an empty map on the fixture`);
    for (const [key, member] of Object.entries(shape.object)) shapeFaults(index.type, member, `${path}.${key}`, checker, faults);
    return;
  }
  for (const prop of props) {
    const propType = checker.getTypeOfSymbol(prop);
    const member = shape.object[prop.name];
    if (member === undefined) {
      const optional = (prop.flags & ts.SymbolFlags.Optional) !== 0 || admitsNothing(propType);
      if (!optional) faults.push(`${path}: the answer has no key "${prop.name}"`);
      continue;
    }
    shapeFaults(propType, member, `${path}.${prop.name}`, checker, faults);
  }
  if (!index) {
    for (const key of Object.keys(shape.object)) {
      if (!props.some((p) => p.name === key)) faults.push(`${path}: the answer's key "${key}" is not in the type`);
    }
  }
}

// One text per read of the page that does not match what the command answers on the fixture.
function answerFaults(calls: Call[], answers: Answers, checker: ts.TypeChecker): string[] {
  const faults: string[] = [];
  for (const call of calls) {
    const answer = answers.commands[call.command];
    if (!answer || !call.answer) continue;
    if ('error' in answer) {
      faults.push(`${call.where}: "${call.command}" failed on the fixture: ${answer.error}`);
      continue;
    }
    shapeFaults(call.answer, answer.shape, `${call.where}: ${call.command}`, checker, faults);
  }
  return faults;
}

// The commands the page calls that are no reads: their calls change something, ask a model or another
// host, write a file or open a window, so no fixture answer is recorded for them. Every other command a
// wrapper calls is a read: its wrapper must type its answer and the fixture must have one.
const notReads: Record<string, string[]> = {
  changes: [
    'accept_eula', 'add_content_item', 'add_knowledge', 'add_question', 'add_question_group', 'ai_generate_cancel',
    'cancel_probe_run', 'cf_add_internal_link', 'cf_add_material', 'cf_add_topics_to_pool', 'cf_delete_concept_card',
    'cf_delete_internal_link', 'cf_delete_lint_history', 'cf_delete_material', 'cf_reset_rulepack', 'cf_rulepack_import',
    'cf_save_brand_profile', 'cf_save_draft', 'cf_save_rulepack', 'cf_upsert_concept_card', 'clear_provider_config',
    'clear_questions', 'create_project', 'create_site_verification', 'delete_knowledge', 'delete_project',
    'delete_question', 'delete_traffic_import', 'import_questions', 'import_questions_excel', 'import_traffic_log',
    'install_update', 'nl_create_automation', 'openapi_install_host', 'openapi_set_write_switch', 'remove_content_item',
    'rename_question', 'resume_probe_round', 'run_automation_now', 'save_bt_panel_config', 'set_app_pref',
    'set_automation_budget', 'set_automation_task', 'set_competitor_sites', 'set_manual_override', 'set_parser_setting',
    'set_provider_key', 'set_provider_paused', 'set_question_enabled', 'set_question_group', 'set_question_group_enabled',
    'set_question_type', 'set_site_scope', 'set_smtp_settings', 'set_update_config', 'set_webhook_settings',
    'set_white_label_settings', 'skip_version', 'start_probe_run', 'submit_calibration', 'update_knowledge',
    'update_project',
  ],
  asksModelOrHost: [
    'ai_generate_knowledge', 'ai_generate_questions', 'analyze_metric_card', 'analyze_pending', 'analyze_source_data',
    'check_for_update', 'check_site_verification', 'classify_bt_logs', 'discover_brand_sources', 'discover_models',
    'download_update', 'explain_bt_logs_ai', 'generate_diagnosis', 'generate_geo_assets', 'list_bt_logs',
    'prepare_fact_check', 'prepare_variant_probe', 'pull_bt_log', 'review_content', 'rewrite_content', 'run_fact_check',
    'run_site_audit', 'run_variant_probe', 'score_source_authority', 'test_bt_panel', 'test_provider_connection',
    'test_webhook',
  ],
  writesFile: [
    'cf_export_docx', 'cf_export_markdown', 'cf_export_plain_text', 'cf_rulepack_export', 'export_audit_compare',
    'export_csv', 'export_detail_csv', 'export_report', 'export_site_audit', 'generate_question_template',
    'save_geo_assets', 'save_policy_assets',
  ],
  opensWindow: ['open_release_page', 'open_report_preview'],
};

// Categories whose commands cannot be named as reads; another host's list (the panel's log files) may be.
const readNameRefused = new Set(['changes', 'writesFile', 'opensWindow']);

function untyped(type: ts.Type | undefined): boolean {
  return !type || withoutNothing(type).some((t) => t.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown));
}

// One text per way the recorded answers fail to cover what the page reads: a read whose wrapper leaves
// its answer untyped (no type, unknown or any) or that has no answer, a recorded answer no wrapper
// types, a listed non-read that no wrapper calls, that is named like a read or that has an answer, and
// a list left empty (its items would go unchecked).
function coverageFaults(calls: Call[], answers: Answers): string[] {
  const faults: string[] = [];
  const commands = calls.filter((c) => !c.command.startsWith('plugin:'));
  const called = new Set(commands.map((c) => c.command));
  const typed = new Set(commands.filter((c) => !untyped(c.answer)).map((c) => c.command));
  const exempt = new Set(Object.values(notReads).flat());
  for (const call of commands) {
    if (!exempt.has(call.command) && untyped(call.answer)) {
      faults.push(`${call.where}: "${call.command}" is a read but its wrapper leaves the answer untyped`);
    }
  }
  for (const command of [...called].sort()) {
    if (!exempt.has(command) && !answers.commands[command]) faults.push(`"${command}" is read by the page but has no recorded answer`);
  }
  for (const command of Object.keys(answers.commands).sort()) {
    if (!typed.has(command)) faults.push(`"${command}" has a recorded answer but no wrapper types it`);
  }
  for (const [category, listed] of Object.entries(notReads)) {
    for (const command of [...listed].sort()) {
      if (!called.has(command)) faults.push(`"${command}" is listed as no read but no wrapper calls it`);
      if (readNameRefused.has(category) && /^(cf_|openapi_)?(get|list|count)_/.test(command)) {
        faults.push(`"${command}" is named as a read`);
      }
      if (answers.commands[command]) faults.push(`"${command}" is listed as no read but has a recorded answer`);
    }
  }
  const emptyLists = (shape: Shape, path: string) => {
    if (typeof shape === 'string') return;
    if ('array' in shape) {
      if (shape.array === null) faults.push(`${path}: an empty list on the fixture`);
      else emptyLists(shape.array, `${path}[0]`);
      return;
    }
    for (const [key, member] of Object.entries(shape.object)) emptyLists(member, `${path}.${key}`);
  };
  for (const [command, answer] of Object.entries(answers.commands)) {
    if ('shape' in answer) emptyLists(answer.shape, command);
  }
  return faults;
}

// The calls of wrapper code written into a temporary file that imports the real bridge.
function callsOfSource(code: string): Call[] {
  const dir = mkdtempSync(join(tmpdir(), 'contract-'));
  try {
    const file = join(dir, 'wrappers.ts');
    writeFileSync(file, `import { invoke } from ${JSON.stringify(join(frontendDir, 'src', 'lib', 'bridge'))};\n${code}`);
    return readCalls([file]).calls;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// One text per broken promise between a wrapper and the table.
function contractFaults(calls: Call[], table: CommandTable): string[] {
  const faults: string[] = [];
  for (const call of calls) {
    if (call.command.startsWith('plugin:')) continue; // facilities, not commands of the table
    const entry = table.commands[call.command];
    if (!entry) {
      faults.push(`${call.where}: no command "${call.command}"`);
      continue;
    }
    for (const sent of call.keys) {
      const arg = entry.args.find((a) => a.key === sent.key);
      if (!arg) faults.push(`${call.where}: "${call.command}" takes no key "${sent.key}"`);
      else if (!kindAccepts(arg.kind, sent.shape)) {
        faults.push(`${call.where}: "${call.command}" takes "${sent.key}" as ${arg.kind}, not ${sent.shape}`);
      }
    }
    for (const arg of entry.args.filter((a) => a.required)) {
      const sent = call.keys.find((k) => k.key === arg.key);
      if (!sent) faults.push(`${call.where}: "${call.command}" needs key "${arg.key}"`);
      else if (sent.mayBeMissing) faults.push(`${call.where}: "${call.command}" needs key "${arg.key}" always set`);
    }
  }
  return faults;
}

describe('the page calls the commands the program declares', () => {
  it('finds every wrapper of the general and content-factory APIs in agreement with the table', () => {
    const table = loadTable();
    const calls = invokeCalls(wrapperFiles);
    expect(calls.filter((c) => !c.command.startsWith('plugin:')).length).toBeGreaterThan(150);
    expect(contractFaults(calls, table)).toEqual([]);
  });

  it('refuses an unknown command, an unknown key, a required key that may be missing and a value of another kind', () => {
    const table: CommandTable = {
      commands: {
        get_project: { args: [{ key: 'projectId', kind: 'Text', required: true }], body: 'small' },
        add_note: {
          args: [
            { key: 'projectId', kind: 'Text', required: true },
            { key: 'note', kind: 'Text', required: false },
          ],
          body: 'large',
        },
      },
    };
    const dir = mkdtempSync(join(tmpdir(), 'contract-'));
    try {
      const file = join(dir, 'wrappers.ts');
      const bridge = join(frontendDir, 'src', 'lib', 'bridge');
      writeFileSync(
        file,
        `import { invoke } from ${JSON.stringify(bridge)};
export const w = {
  good: (projectId: string, note?: string | null) => invoke('add_note', { projectId, note }),
  facility: () => invoke('plugin:app|version'),
  renamed: (project: string) => invoke('get_project', { project }),
  unknown: () => invoke('get_projects'),
  maybe: (projectId?: string) => invoke('get_project', { projectId }),
  typed: (a: { projectId: string; extra: number }) => invoke('add_note', a),
  counted: (projectId: number) => invoke('get_project', { projectId }),
  listed: (projectId: string, note: string[]) => invoke('add_note', { projectId, note }),
};
`,
      );
      const faults = contractFaults(invokeCalls([file]), table).map((f) => f.replace(/^.*:\d+: /, ''));
      expect(faults).toEqual([
        '"get_project" takes no key "project"',
        '"get_project" needs key "projectId"',
        'no command "get_projects"',
        '"get_project" needs key "projectId" always set',
        '"add_note" takes no key "extra"',
        '"get_project" takes "projectId" as Text, not number',
        '"add_note" takes "note" as Text, not texts',
      ]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('the page reads the answers the program gives', () => {
  it('finds every answer type of the wrappers in agreement with the answers on the fixture', () => {
    const answers = loadAnswers();
    const { calls, checker } = readCalls(wrapperFiles);
    expect(coverageFaults(calls, answers)).toEqual([]);
    expect(Object.keys(answers.commands).length).toBeGreaterThan(45);
    expect(answerFaults(calls, answers, checker)).toEqual([]);
  });

  it('refuses an untyped read, a read without an answer, an answer nobody types, a stale exemption and an empty list', () => {
    const answers: Answers = {
      commands: {
        get_metrics: { shape: { object: { domains: { array: null }, byDay: { array: { object: { date: 'string' } } } } } },
        list_things: { shape: { array: { object: { id: 'string' } } } },
        compare_things: { shape: { object: { id: 'string' } } },
        start_probe_run: { shape: 'string' },
      },
    };
    const calls = callsOfSource(`export const w = {
  metrics: () => invoke<{ domains: string[]; byDay: { date: string }[] }>('get_metrics'),
  fresh: () => invoke<string[]>('get_fresh_read'),
  untyped: () => invoke('get_other'),
  unknown: () => invoke<unknown>('compare_things'),
  anything: () => invoke<any | null>('list_things'),
  start: () => invoke<string>('start_probe_run'),
  change: (id: string) => invoke('set_question_type', { id, questionType: 'brand' }),
  facility: () => invoke<string>('plugin:app|version'),
};
`);
    const faults = coverageFaults(calls, answers).map((f) => f.replace(/^.*?:\d+: /, ''));
    for (const fault of [
      '"get_other" is a read but its wrapper leaves the answer untyped',
      '"compare_things" is a read but its wrapper leaves the answer untyped',
      '"list_things" is a read but its wrapper leaves the answer untyped',
      '"get_fresh_read" is read by the page but has no recorded answer',
      '"get_other" is read by the page but has no recorded answer',
      '"list_things" has a recorded answer but no wrapper types it',
      '"compare_things" has a recorded answer but no wrapper types it',
      '"create_project" is listed as no read but no wrapper calls it',
      '"start_probe_run" is listed as no read but has a recorded answer',
      'get_metrics.domains: an empty list on the fixture',
    ]) {
      expect(faults).toContain(fault);
    }
    const named = (f: string) => ['get_metrics"', 'set_question_type', 'plugin:', 'named as a read'].some((n) => f.includes(n));
    expect(faults.filter(named)).toEqual([]);
  });

  it('refuses a renamed key, a missing key, a key the type lacks, a value of another type and an empty map', () => {
    const metrics: Shape = {
      object: {
        domains: { array: { object: { domain: 'string', count: 'number' } } },
        score: 'number',
        note: 'null',
        byProvider: { object: { deepseek: { object: { samples: 'number' } } } },
      },
    };
    const answers: Answers = {
      commands: {
        get_metrics: { shape: metrics },
        list_things: { shape: { array: { object: { id: 'string', label: 'string' } } } },
        get_name: { shape: 'string' },
        get_counts: { shape: { object: { counts: { object: {} }, flags: { object: {} } } } },
        get_broken: { error: '内部错误：x' },
      },
    };
    const dir = mkdtempSync(join(tmpdir(), 'contract-'));
    try {
      const file = join(dir, 'wrappers.ts');
      const bridge = join(frontendDir, 'src', 'lib', 'bridge');
      const types = `
interface Metrics {
  domains: { domain: string; count: number }[];
  score: number;
  note: string | null;
  byProvider: Record<string, { samples: number }>;
}
interface Renamed { citedDomains: { domain: string; count: number }[]; score: number; note: string | null; byProvider: Record<string, { samples: number }> }
interface Missing extends Metrics { trend: number[] }
interface Optional extends Metrics { trend?: number[] }
interface Nested { domains: { domain: string; hits: number }[]; score: number; note: string | null; byProvider: Record<string, { samples: number }> }
interface Typed { domains: { domain: string; count: number }[]; score: string; note: string | null; byProvider: Record<string, { samples: number }> }
`;
      writeFileSync(
        file,
        `import { invoke } from ${JSON.stringify(bridge)};
${types}
export const w = {
  good: () => invoke<Metrics>('get_metrics'),
  optional: () => invoke<Optional>('get_metrics'),
  listed: () => invoke<{ id: string; label: string }[]>('list_things'),
  named: () => invoke<string | null>('get_name'),
  untyped: () => invoke('get_metrics'),
  renamed: () => invoke<Renamed>('get_metrics'),
  missing: () => invoke<Missing>('get_metrics'),
  nested: () => invoke<Nested>('get_metrics'),
  typed: () => invoke<Typed>('get_metrics'),
  lessListed: () => invoke<{ id: string }[]>('list_things'),
  notListed: () => invoke<{ id: string }>('list_things'),
  mapped: () => invoke<{ counts: Record<string, number>; flags: { extra?: boolean } }>('get_counts'),
  broken: () => invoke<number>('get_broken'),
};
`,
      );
      const { calls, checker } = readCalls([file]);
      const faults = answerFaults(calls, answers, checker).map((f) => f.replace(/^.*?:\d+: /, ''));
      expect(faults).toEqual([
        'get_metrics: the answer has no key "citedDomains"',
        'get_metrics: the answer\'s key "domains" is not in the type',
        'get_metrics: the answer has no key "trend"',
        'get_metrics.domains[0]: the answer has no key "hits"',
        'get_metrics.domains[0]: the answer\'s key "count" is not in the type',
        'get_metrics.score: the answer has a number where the type says string',
        'list_things[0]: the answer\'s key "label" is not in the type',
        'list_things: the answer is an array where the type says { id: string; }',
        'get_counts.counts: an empty map on the fixture',
        '"get_broken" failed on the fixture: 内部错误：x',
      ]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
