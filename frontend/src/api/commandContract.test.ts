// @vitest-environment node
// The page's wrappers against the program's command table: every command a wrapper calls exists, every
// key it sends is one the command declares, of a type the command decodes, and every required key is always sent. The table is written
// by the C++ build (command_table.json in the build folder; tests/e2e/run.sh names it).
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

function loadTable(): CommandTable {
  if (!existsSync(tablePath)) {
    throw new Error(
      `the command table ${tablePath} is missing: build the program with its tests first ` +
        '(./scripts/build.sh build/test …) or name the file in VELTORA_COMMAND_TABLE',
    );
  }
  return JSON.parse(readFileSync(tablePath, 'utf8')) as CommandTable;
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
        calls.push({ where, command: name.text, keys });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return calls;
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
