// The vector server driven by the vector database's official gRPC client, one table of
// cases against what the protocol's documentation says: fused scores, nested and array
// payload paths, settings and request fields that are applied or refused by name,
// limits, point id forms and unimplemented methods.
// Run as: node client_protocol_test.mjs <grpc url>  (VELMORA_NPM_DIR names the packages)
import { createRequire } from 'node:module';

const npm = process.env.VELMORA_NPM_DIR;
if (!npm) throw new Error('VELMORA_NPM_DIR is not set');
const { QdrantClient, ConnectError } = createRequire(`${npm}/`)('@qdrant/js-client-grpc');

const url = process.argv[2];
const client = new QdrantClient({ url, checkCompatibility: false });
const collections = client.api('collections');
const points = client.api('points');

// ---- values in the protocol's shapes --------------------------------------------

function value(js) {
  if (js === null) return { kind: { case: 'nullValue', value: 0 } };
  if (typeof js === 'boolean') return { kind: { case: 'boolValue', value: js } };
  if (typeof js === 'string') return { kind: { case: 'stringValue', value: js } };
  if (typeof js === 'number' && Number.isInteger(js)) return { kind: { case: 'integerValue', value: BigInt(js) } };
  if (typeof js === 'number') return { kind: { case: 'doubleValue', value: js } };
  if (Array.isArray(js)) return { kind: { case: 'listValue', value: { values: js.map(value) } } };
  return { kind: { case: 'structValue', value: { fields: fields(js) } } };
}
const fields = (obj) => Object.fromEntries(Object.entries(obj).map(([k, v]) => [k, value(v)]));

function plain(v) {
  switch (v.kind.case) {
    case 'nullValue': return null;
    case 'integerValue': return Number(v.kind.value);
    case 'listValue': return v.kind.value.values.map(plain);
    case 'structValue': return plainFields(v.kind.value.fields);
    default: return v.kind.value;
  }
}
const plainFields = (f) => Object.fromEntries(Object.keys(f).sort().map((k) => [k, plain(f[k])]));

const id = (n) => (typeof n === 'string' ? { pointIdOptions: { case: 'uuid', value: n } }
  : { pointIdOptions: { case: 'num', value: BigInt(n) } });
const idOf = (p) => (p.id.pointIdOptions.case === 'num' ? Number(p.id.pointIdOptions.value) : p.id.pointIdOptions.value);
const dense = (data) => ({ variant: { case: 'dense', value: { data } } });
const sparse = (indices, values) => ({ variant: { case: 'sparse', value: { indices, values } } });
const nearest = (input) => ({ variant: { case: 'nearest', value: input } });
const named = (vectors) => ({
  vectorsOptions: { case: 'vectors', value: { vectors: Object.fromEntries(Object.entries(vectors).map(([k, v]) => [k, { vector: v.variant }])) } },
});
const field = (key, condition) => ({ conditionOneOf: { case: 'field', value: { key, ...condition } } });
const keyword = (k) => ({ match: { matchValue: { case: 'keyword', value: k } } });
const integer = (n) => ({ match: { matchValue: { case: 'integer', value: BigInt(n) } } });
const must = (...conditions) => ({ must: conditions });
const include = (...f) => ({ selectorOptions: { case: 'include', value: { fields: f } } });
const exclude = (...f) => ({ selectorOptions: { case: 'exclude', value: { fields: f } } });
const allPayload = { selectorOptions: { case: 'enable', value: true } };

// ---- the table ------------------------------------------------------------------

let failures = 0;
function check(name, got, want) {
  const g = JSON.stringify(got), w = JSON.stringify(want);
  if (g === w) console.log(`ok   ${name}`);
  else { failures++; console.log(`FAIL ${name}\n     got  ${g}\n     want ${w}`); }
}
function near(name, got, want) {
  const ok = got.length === want.length && got.every(([i, s], k) => i === want[k][0] && Math.abs(s - want[k][1]) <= 1e-6 * Math.max(1, Math.abs(want[k][1])));
  if (ok) console.log(`ok   ${name}`);
  else { failures++; console.log(`FAIL ${name}\n     got  ${JSON.stringify(got)}\n     want ${JSON.stringify(want)}`); }
}
// A request the server must refuse with `code`, its message naming `names`.
async function refused(name, call, code, names) {
  try {
    await call();
    failures++;
    console.log(`FAIL ${name}: accepted`);
  } catch (e) {
    if (!(e instanceof ConnectError)) throw e;
    const ok = e.code === code && names.every((n) => e.rawMessage.includes(n));
    if (ok) console.log(`ok   ${name} (${e.rawMessage})`);
    else { failures++; console.log(`FAIL ${name}: code ${e.code} "${e.rawMessage}", want code ${code} naming ${names}`); }
  }
}
const INVALID_ARGUMENT = 3, UNIMPLEMENTED = 12;

async function create(name, extra = {}) {
  await collections.delete({ collectionName: name }).catch(() => {});
  await collections.create({ collectionName: name, ...extra });
}
const upsert = (collectionName, list, extra = {}) => points.upsert({ collectionName, wait: true, points: list, ...extra });
const ids = (r) => r.result.map(idOf);
const scored = (r) => r.result.map((p) => [idOf(p), p.score]);

// Fusion: list A ranks 1, 2, 3 and list B ranks 3, 1, 4.
async function fusion() {
  const one = { size: 1n, distance: 3 /* Dot */ };
  await create('fusion', { vectorsConfig: { config: { case: 'paramsMap', value: { map: { a: one, b: one } } } } });
  const a = { 1: 4, 2: 3, 3: 2, 4: 1 }, b = { 1: 3, 2: 1, 3: 4, 4: 2 };
  await upsert('fusion', [1, 2, 3, 4].map((n) => ({ id: id(n), vectors: named({ a: dense([a[n]]), b: dense([b[n]]) }), payload: {} })));
  const fused = (query) => points.query({
    collectionName: 'fusion',
    prefetch: [{ query: nearest(dense([1])), using: 'a', limit: 3n }, { query: nearest(dense([1])), using: 'b', limit: 3n }],
    query, limit: 10n,
  });
  const rrf = (value) => ({ variant: { case: 'rrf', value } });
  near('rrf default k = 2, rank from 0', scored(await fused(rrf({}))), [[1, 1 / 2 + 1 / 3], [3, 1 / 4 + 1 / 2], [2, 1 / 3], [4, 1 / 4]]);
  near('fusion RRF is rrf with k = 2', scored(await fused({ variant: { case: 'fusion', value: 0 } })), [[1, 1 / 2 + 1 / 3], [3, 1 / 4 + 1 / 2], [2, 1 / 3], [4, 1 / 4]]);
  near('rrf k = 60', scored(await fused(rrf({ k: 60 }))), [[1, 1 / 60 + 1 / 61], [3, 1 / 62 + 1 / 60], [2, 1 / 61], [4, 1 / 62]]);
  // A weight divides a list's ranks: 1 / ((rank + 1) / weight + k - 1).
  const w = (rank, weight, k = 2) => 1 / ((rank + 1) / weight + k - 1);
  near('rrf weights 3, 1', scored(await fused(rrf({ weights: [3, 1] }))),
    [[1, w(0, 3) + w(1, 1)], [3, w(2, 3) + w(0, 1)], [2, w(1, 3)], [4, w(2, 1)]]);
  near('rrf weights 1, 1 as unweighted, k = 60', scored(await fused(rrf({ k: 60, weights: [1, 1] }))),
    [[1, 1 / 60 + 1 / 61], [3, 1 / 62 + 1 / 60], [2, 1 / 61], [4, 1 / 62]]);
  await refused('rrf k = 0', () => fused(rrf({ k: 0 })), INVALID_ARGUMENT, ['rrf.k']);
  await refused('rrf weights of the wrong number', () => fused(rrf({ weights: [1] })), INVALID_ARGUMENT, ['rrf.weights']);
  await refused('rrf negative weight', () => fused(rrf({ weights: [1, -1] })), INVALID_ARGUMENT, ['rrf.weights']);
  await refused('fusion DBSF', () => fused({ variant: { case: 'fusion', value: 1 } }), INVALID_ARGUMENT, ['query.fusion']);
  await refused('limit 0', () => points.query({ collectionName: 'fusion', query: nearest(dense([1])), using: 'a', limit: 0n }), INVALID_ARGUMENT, ['limit']);
  await refused('prefetch limit 0', () => points.query({ collectionName: 'fusion', prefetch: [{ query: nearest(dense([1])), using: 'a', limit: 0n }], query: rrf({}) }), INVALID_ARGUMENT, ['prefetch.limit']);
  await refused('scroll limit 0', () => points.scroll({ collectionName: 'fusion', limit: 0 }), INVALID_ARGUMENT, ['limit']);
}

const reviewed = {
  1: { nested: { a: 1, b: 'x' }, reviews: [{ user: 'ann', score: 5 }, { user: 'bob', score: 2 }] },
  2: { nested: { a: 2, b: 'y' }, reviews: [{ user: 'bob', score: 4 }] },
  3: { nested: { a: 3 }, reviews: [{ score: 1 }, { user: 'cy', score: 3 }] },
  4: { other: 1 },
};
async function reviewsCollection(name) {
  await create(name, { vectorsConfig: { config: { case: 'params', value: { size: 1n, distance: 3 } } } });
  await upsert(name, Object.entries(reviewed).map(([n, p]) => ({ id: id(Number(n)), vectors: { vectorsOptions: { case: 'vector', value: { vector: dense([Number(n)]).variant } } }, payload: fields(p) })));
}

async function paths() {
  await reviewsCollection('paths');
  const filters = [
    ['reviews[].score >= 4', must(field('reviews[].score', { range: { gte: 4 } })), [1, 2]],
    ['reviews[].user = bob', must(field('reviews[].user', keyword('bob'))), [1, 2]],
    ['reviews[].user = ann', must(field('reviews[].user', keyword('ann'))), [1]],
    ['nested.a = 2', must(field('nested.a', integer(2))), [2]],
    ['reviews[].user = cy, beside an element without one', must(field('reviews[].user', keyword('cy'))), [3]],
    ['not reviews[].user = bob', { mustNot: [field('reviews[].user', keyword('bob'))] }, [3, 4]],
  ];
  for (const [name, filter, want] of filters) {
    check(`count ${name}`, Number((await points.count({ collectionName: 'paths', filter, exact: true })).result.count), want.length);
    check(`scroll ${name}`, ids(await points.scroll({ collectionName: 'paths', filter, limit: 10 })), want);
    const hits = ids(await points.query({ collectionName: 'paths', query: nearest(dense([1])), filter, limit: 10n }));
    check(`query ${name}`, hits.sort(), want);
  }
  await refused('a condition with two checks', () => points.count({ collectionName: 'paths', filter: must(field('nested.a', { ...integer(2), range: { gte: 1 } })) }), INVALID_ARGUMENT, ['`match`', '`range`']);
  await refused('a geo condition', () => points.count({ collectionName: 'paths', filter: must(field('nested.a', { geoRadius: { center: { lat: 1, lon: 1 }, radius: 10 } })) }), INVALID_ARGUMENT, ['geo_radius']);
  await refused('a nested condition', () => points.count({ collectionName: 'paths', filter: must({ conditionOneOf: { case: 'nested', value: { key: 'reviews', filter: must(field('user', keyword('ann'))) } } }) }), INVALID_ARGUMENT, ['nested']);
  await refused('a list index in a key', () => points.count({ collectionName: 'paths', filter: must(field('reviews[0].user', keyword('bob'))) }), INVALID_ARGUMENT, ['reviews[0].user']);

  const selections = [
    ['include nested.a', include('nested.a'), { nested: { a: 1 } }],
    ['include reviews[].user', include('reviews[].user'), { reviews: [{ user: 'ann' }, { user: 'bob' }] }],
    ['include nested.a and reviews[].score', include('nested.a', 'reviews[].score'), { nested: { a: 1 }, reviews: [{ score: 5 }, { score: 2 }] }],
    ['exclude nested.a', exclude('nested.a'), { nested: { b: 'x' }, reviews: reviewed[1].reviews }],
    ['exclude reviews[].user', exclude('reviews[].user'), { nested: reviewed[1].nested, reviews: [{ score: 5 }, { score: 2 }] }],
    ['include nested', include('nested'), { nested: reviewed[1].nested }],
  ];
  const got3 = await points.get({ collectionName: 'paths', ids: [id(3)], withPayload: include('reviews[].user', 'reviews[].score') });
  check('include two keys into a list where one element lacks the first', plainFields(got3.result[0].payload), { reviews: [{ score: 1 }, { score: 3, user: 'cy' }] });
  for (const [name, withPayload, want] of selections) {
    const got = await points.get({ collectionName: 'paths', ids: [id(1)], withPayload });
    check(`get ${name}`, plainFields(got.result[0].payload), plainFields(fields(want)));
    const hit = await points.query({ collectionName: 'paths', query: nearest(dense([1])), filter: must({ conditionOneOf: { case: 'hasId', value: { hasId: [id(1)] } } }), withPayload, limit: 1n });
    check(`query ${name}`, plainFields(hit.result[0].payload), plainFields(fields(want)));
    const page = await points.scroll({ collectionName: 'paths', filter: must({ conditionOneOf: { case: 'hasId', value: { hasId: [id(1)] } } }), withPayload, limit: 1 });
    check(`scroll ${name}`, plainFields(page.result[0].payload), plainFields(fields(want)));
  }

  // Writes by a path filter and to nested keys.
  await reviewsCollection('path_writes');
  const payloadOf = async (n) => plainFields((await points.get({ collectionName: 'path_writes', ids: [id(n)], withPayload: allPayload })).result[0]?.payload ?? {});
  await points.setPayload({ collectionName: 'path_writes', wait: true, payload: fields({ flag: true }), pointsSelector: { pointsSelectorOneOf: { case: 'filter', value: must(field('reviews[].user', keyword('bob'))) } } });
  check('set payload by reviews[].user = bob', ids(await points.scroll({ collectionName: 'path_writes', filter: must(field('flag', { match: { matchValue: { case: 'boolean', value: true } } })), limit: 10 })), [1, 2]);
  await points.deletePayload({ collectionName: 'path_writes', wait: true, keys: ['nested.a'], pointsSelector: { pointsSelectorOneOf: { case: 'points', value: { ids: [id(2)] } } } });
  check('delete payload nested.a', (await payloadOf(2)).nested, { b: 'y' });
  await points.deletePayload({ collectionName: 'path_writes', wait: true, keys: ['reviews[].user'], pointsSelector: { pointsSelectorOneOf: { case: 'points', value: { ids: [id(1)] } } } });
  check('delete payload reviews[].user', (await payloadOf(1)).reviews, [{ score: 5 }, { score: 2 }]);
  await points.delete({ collectionName: 'path_writes', wait: true, points: { pointsSelectorOneOf: { case: 'filter', value: must(field('reviews[].score', { range: { gte: 4 } })) } } });
  check('delete points by reviews[].score >= 4', ids(await points.scroll({ collectionName: 'path_writes', limit: 10 })), [3, 4]);
}

async function settings() {
  const vectors = { vectorsConfig: { config: { case: 'params', value: { size: 2n, distance: 1 } } } };
  const attempts = [
    ['hnsw_config.payload_m', { hnswConfig: { payloadM: 8n } }],
    ['hnsw_config.full_scan_threshold', { hnswConfig: { fullScanThreshold: 100n } }],
    ['hnsw_config.on_disk', { hnswConfig: { onDisk: true } }],
    ['wal_config.wal_capacity_mb', { walConfig: { walCapacityMb: 64n } }],
    ['optimizers_config.indexing_threshold', { optimizersConfig: { indexingThreshold: 0n } }],
    ['quantization_config', { quantizationConfig: { quantization: { case: 'scalar', value: { type: 1 } } } }],
    ['shard_number', { shardNumber: 2 }],
    ['replication_factor', { replicationFactor: 2 }],
    ['write_consistency_factor', { writeConsistencyFactor: 2 }],
    ['sharding_method', { shardingMethod: 1 }],
    ['on_disk_payload', { onDiskPayload: true }],
    ['strict_mode_config.upsert_max_batchsize', { strictModeConfig: { enabled: true, upsertMaxBatchsize: 10n } }],
    ['vectors_config.params.quantization_config', { vectorsConfig: { config: { case: 'params', value: { size: 2n, distance: 1, quantizationConfig: { quantization: { case: 'scalar', value: { type: 1 } } } } } } }],
    ['vectors_config.params.datatype', { vectorsConfig: { config: { case: 'params', value: { size: 2n, distance: 1, datatype: 3 } } } }],
  ];
  for (const [name, extra] of attempts) {
    await collections.delete({ collectionName: 'settings' }).catch(() => {});
    await refused(`create with ${name}`, () => collections.create({ collectionName: 'settings', ...vectors, ...extra }), INVALID_ARGUMENT, [name]);
    check(`no collection made with ${name}`, (await collections.collectionExists({ collectionName: 'settings' })).result.exists, false);
  }

  // Applied: the graph's parameters, what the server does anyway, and a strict mode.
  await create('settings', {
    ...vectors, hnswConfig: { m: 8n, efConstruct: 50n }, shardNumber: 1, replicationFactor: 1, writeConsistencyFactor: 1,
    strictModeConfig: { enabled: true, maxQueryLimit: 5 },
  });
  const info = (await collections.get({ collectionName: 'settings' })).result.config;
  check('info reports the graph asked for', [Number(info.hnswConfig.m), Number(info.hnswConfig.efConstruct)], [8, 50]);
  check('info reports one shard and replica', [info.params.shardNumber, info.params.replicationFactor, info.params.writeConsistencyFactor], [1, 1, 1]);
  check('info reports the strict mode', [info.strictModeConfig.enabled, info.strictModeConfig.maxQueryLimit], [true, 5]);
  await upsert('settings', [1, 2, 3, 4, 5, 6].map((n) => ({ id: id(n), vectors: { vectorsOptions: { case: 'vector', value: { vector: dense([1, n]).variant } } } })));
  check('query within max_query_limit', ids(await points.query({ collectionName: 'settings', query: nearest(dense([1, 1])), limit: 5n })).length, 5);
  await refused('query above max_query_limit', () => points.query({ collectionName: 'settings', query: nearest(dense([1, 1])), limit: 6n }), INVALID_ARGUMENT, ['limit', 'max_query_limit']);
  await refused('prefetch above max_query_limit', () => points.query({ collectionName: 'settings', prefetch: [{ query: nearest(dense([1, 1])), limit: 6n }], limit: 2n }), INVALID_ARGUMENT, ['prefetch.limit', 'max_query_limit']);
  await refused('scroll above max_query_limit', () => points.scroll({ collectionName: 'settings', limit: 6 }), INVALID_ARGUMENT, ['limit', 'max_query_limit']);
  await refused('update of the strict mode', () => collections.update({ collectionName: 'settings', strictModeConfig: { enabled: false } }), INVALID_ARGUMENT, ['strict_mode_config']);
}

async function requestFields() {
  await reviewsCollection('fields');
  const q = { collectionName: 'fields', query: nearest(dense([1])), limit: 2n };
  await refused('query shard_key_selector', () => points.query({ ...q, shardKeySelector: { shardKeys: [{ key: { case: 'keyword', value: 'a' } }] } }), INVALID_ARGUMENT, ['shard_key_selector']);
  await refused('query lookup_from', () => points.query({ ...q, lookupFrom: { collectionName: 'paths' } }), INVALID_ARGUMENT, ['lookup_from']);
  await refused('query params.quantization', () => points.query({ ...q, params: { quantization: { rescore: true } } }), INVALID_ARGUMENT, ['params.quantization']);
  await refused('query params.idf on a dense vector', () => points.query({ ...q, params: { idf: { corpus: must() } } }), INVALID_ARGUMENT, ['params.idf']);
  await refused('using at a fusion level', () => points.query({ collectionName: 'fields', prefetch: [{ query: nearest(dense([1])) }], query: { variant: { case: 'rrf', value: {} } }, using: 'x', limit: 2n }), INVALID_ARGUMENT, ['using']);
  await refused('params at a level without a query', () => points.query({ collectionName: 'fields', prefetch: [{ params: { exact: true } }], query: nearest(dense([1])), limit: 2n }), INVALID_ARGUMENT, ['prefetch.params']);
  await refused('score_threshold without a query', () => points.query({ collectionName: 'fields', scoreThreshold: 0.5, limit: 2n }), INVALID_ARGUMENT, ['score_threshold']);
  check('score_threshold on fused scores', scored(await points.query({ collectionName: 'fields', prefetch: [{ query: nearest(dense([1])), limit: 3n }], query: { variant: { case: 'rrf', value: {} } }, scoreThreshold: 0.3, limit: 5n })).map(([i]) => i), [4, 3]);
  await refused('prefetch lookup_from', () => points.query({ collectionName: 'fields', prefetch: [{ query: nearest(dense([1])), lookupFrom: { collectionName: 'paths' } }], limit: 2n }), INVALID_ARGUMENT, ['prefetch.lookup_from']);
  await refused('upsert update_filter', () => upsert('fields', [{ id: id(1), vectors: { vectorsOptions: { case: 'vector', value: { vector: dense([1]).variant } } } }], { updateFilter: must() }), INVALID_ARGUMENT, ['update_filter']);
  await refused('scroll order_by', () => points.scroll({ collectionName: 'fields', orderBy: { key: 'nested.a' } }), INVALID_ARGUMENT, ['order_by']);
  await refused('set payload under a key', () => points.setPayload({ collectionName: 'fields', wait: true, payload: fields({ c: 1 }), key: 'nested', pointsSelector: { pointsSelectorOneOf: { case: 'points', value: { ids: [id(1)] } } } }), INVALID_ARGUMENT, ['key']);

  // Payload indexes: what the program's own client sends is applied; the rest refused.
  const index = (fieldName, fieldType, fieldIndexParams) => points.createFieldIndex({ collectionName: 'fields', wait: true, fieldName, fieldType, fieldIndexParams });
  await index('nested.b', 4 /* Text */, { indexParams: { case: 'textIndexParams', value: { tokenizer: 4, lowercase: true, minTokenLen: 1n, maxTokenLen: 10n } } });
  await index('reviews[].score', 1 /* Integer */, { indexParams: { case: 'integerIndexParams', value: { lookup: true, range: false, isPrincipal: false, onDisk: false } } });
  await index('reviews[].user', 0 /* Keyword */, { indexParams: { case: 'keywordIndexParams', value: { isTenant: false, onDisk: false } } });
  check('indexed reviews[].user = bob', ids(await points.scroll({ collectionName: 'fields', filter: must(field('reviews[].user', keyword('bob'))), limit: 10 })), [1, 2]);
  check('indexed reviews[].score = 5', ids(await points.scroll({ collectionName: 'fields', filter: must(field('reviews[].score', integer(5))), limit: 10 })), [1]);
  await refused('text index with the prefix tokenizer', () => index('t', 4, { indexParams: { case: 'textIndexParams', value: { tokenizer: 1 } } }), INVALID_ARGUMENT, ['field_index_params.text_index_params.tokenizer']);
  await refused('text index with stemming', () => index('t', 4, { indexParams: { case: 'textIndexParams', value: { tokenizer: 3, stemmer: { stemmingParams: { case: 'snowball', value: { language: 'english' } } } } } }), INVALID_ARGUMENT, ['field_index_params.text_index_params.stemmer']);
  await refused('keyword index for tenants', () => index('k', 0, { indexParams: { case: 'keywordIndexParams', value: { isTenant: true } } }), INVALID_ARGUMENT, ['field_index_params.keyword_index_params.is_tenant']);

  // update_mode: InsertOnly keeps what exists, UpdateOnly adds nothing new.
  const point = (n, tag) => ({ id: id(n), vectors: { vectorsOptions: { case: 'vector', value: { vector: dense([n]).variant } } }, payload: fields({ tag }) });
  const tagOf = async (n) => {
    const r = await points.get({ collectionName: 'fields', ids: [id(n)], withPayload: allPayload });
    return r.result.length ? plain(r.result[0].payload.tag ?? value(null)) : 'absent';
  };
  await upsert('fields', [point(1, 'insert-only'), point(9, 'insert-only')], { updateMode: 1 });
  check('InsertOnly leaves an existing point', await tagOf(1), null);
  check('InsertOnly adds a new point', await tagOf(9), 'insert-only');
  await upsert('fields', [point(2, 'update-only'), point(10, 'update-only')], { updateMode: 2 });
  check('UpdateOnly changes an existing point', await tagOf(2), 'update-only');
  check('UpdateOnly adds no new point', await tagOf(10), 'absent');
  await upsert('fields', [point(3, 'upsert'), point(11, 'upsert')], { updateMode: 0 });
  check('Upsert changes and adds', [await tagOf(3), await tagOf(11)], ['upsert', 'upsert']);
}

async function idf() {
  const config = { sparseVectorsConfig: { map: { s: { modifier: 1 } } } };
  await create('idf', config);
  const sp = (n, i, v, group) => ({ id: id(n), vectors: named({ s: sparse([i], [v]) }), payload: fields({ group }) });
  // Term 5 is held by two of group a's three points and by all three of group b's;
  // point 7 stores an explicit 0 for it, which is no occurrence.
  await upsert('idf', [sp(1, 5, 1, 'a'), sp(2, 5, 1, 'a'), sp(3, 6, 1, 'a'), sp(4, 5, 1, 'b'), sp(5, 5, 1, 'b'), sp(6, 5, 1, 'b'), sp(7, 5, 0, 'c')]);
  const bm = (holders, total) => Math.log((total - holders + 0.5) / (holders + 0.5) + 1);
  const top = async (params) => scored(await points.query({ collectionName: 'idf', query: nearest(sparse([5], [1])), using: 's', limit: 1n, ...params }))[0];
  near('idf over the collection, a stored 0 no occurrence', [await top({})], [[1, bm(5, 7)]]);
  near('idf over params.idf.corpus group a', [await top({ params: { idf: { corpus: must(field('group', keyword('a'))) } } })], [[1, bm(2, 3)]]);
  near('idf with an empty params.idf is collection-wide', [await top({ params: { idf: {} } })], [[1, bm(5, 7)]]);
}

async function idForms() {
  await create('ids', { vectorsConfig: { config: { case: 'params', value: { size: 1n, distance: 3 } } } });
  const forms = [
    ['hyphenated', '550e8400-e29b-41d4-a716-446655440000', '550e8400-e29b-41d4-a716-446655440000'],
    ['32 hex digits', '550e8400e29b41d4a716446655440001', '550e8400-e29b-41d4-a716-446655440001'],
    ['urn:uuid', 'urn:uuid:F9168C5E-CEB2-4FAA-B6BF-329BF39FA1E4', 'f9168c5e-ceb2-4faa-b6bf-329bf39fa1e4'],
    ['upper case', '936DA01F-9ABD-4D9D-80C7-02AF85C822A8', '936da01f-9abd-4d9d-80c7-02af85c822a8'],
  ];
  for (const [name, given, canonical] of forms) {
    await upsert('ids', [{ id: id(given), vectors: { vectorsOptions: { case: 'vector', value: { vector: dense([1]).variant } } } }]);
    const got = await points.get({ collectionName: 'ids', ids: [id(canonical)] });
    check(`point id ${name}`, ids(got), [canonical]);
  }
  await refused('point id not a UUID', () => upsert('ids', [{ id: id('not-a-uuid'), vectors: { vectorsOptions: { case: 'vector', value: { vector: dense([1]).variant } } } }]), INVALID_ARGUMENT, ['id']);
}

// Refusals whose text reaches the client and names the cause, however the names in the
// request end: the unnamed vector of a collection of named ones, a name ending in a space,
// a query kind this server does not run, a payload index kind it does not keep.
async function refusalTexts() {
  const one = { size: 1n, distance: 3 };
  await create('texts', { vectorsConfig: { config: { case: 'paramsMap', value: { map: { a: one } } } } });
  const vector = (name) => ({ id: id(1), vectors: named({ [name]: dense([1]) }) });
  const input = { variant: { case: 'dense', value: { data: [1] } } };
  const query = (q) => () => points.query({ collectionName: 'texts', limit: 1n, ...q });
  const cases = [
    ['a query without using', query({ query: nearest(dense([1])) }), ['dense vector name', '(default)']],
    ['a query using "x "', query({ query: nearest(dense([1])), using: 'x ' }), ['dense vector name', '`x `']],
    ['a sparse query using "x "', query({ query: nearest(sparse([1], [1])), using: 'x ' }), ['sparse vector name', '`x `']],
    ['an upsert of the vector "x "', () => upsert('texts', [vector('x ')]), ['vector name', '`x `']],
    ['recommend with using', query({ query: { variant: { case: 'recommend', value: { positive: [input] } } }, using: 'a' }), ['query.recommend']],
    ['discover with using', query({ query: { variant: { case: 'discover', value: { target: input, context: { pairs: [] } } } }, using: 'a' }), ['query.discover']],
    ['a geo index', () => points.createFieldIndex({ collectionName: 'texts', wait: true, fieldName: 'place', fieldType: 3 /* Geo */ }), ['geo', '`place`']],
  ];
  for (const [name, call, names] of cases) await refused(name, call, INVALID_ARGUMENT, names);
}

async function unimplemented() {
  await refused('Points/Search', () => points.search({ collectionName: 'ids', vector: [1], limit: 1n }), UNIMPLEMENTED, ['Search']);
  await refused('Points/Facet', () => points.facet({ collectionName: 'ids', key: 'a' }), UNIMPLEMENTED, ['Facet']);
  await refused('Snapshots/List', () => client.api('snapshots').list({ collectionName: 'ids' }), UNIMPLEMENTED, ['Snapshots']);
}

for (const part of [fusion, paths, settings, requestFields, idf, idForms, refusalTexts, unimplemented]) {
  try {
    await part();
  } catch (e) {
    failures++;
    console.log(`FAIL ${part.name}: ${e.stack ?? e}`);
  }
}
console.log(failures ? `${failures} case(s) failed` : 'all cases as documented');
process.exit(failures ? 1 : 0);
