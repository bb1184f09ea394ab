// Client integrations: the objects that attach a CoverageMap to HTTP clients so that every
// exchange of a tracked client is recorded without further user code.
//
//   - Plugins (`RequestsPlugin`, `HttpxPlugin`, `DjangoPlugin`, `FlaskPlugin`): reached through
//     the map's getters `requests`, `httpx`, `django`, `flask` (a new plugin per access) or built
//     from a map; each tracks clients of its library and records single exchanges on demand.
//     Tracking is idempotent per client and map: a client that already records into the map
//     (a hook or wrapper over it in place) is returned unchanged, so a session-scoped client
//     tracked from a per-test fixture records each exchange once. Another map tracking the same
//     client adds its own hook or wrapper and records each exchange once too.
//   - Response hooks for clients that call hooks (`ResponseHook` for `requests`,
//     `SyncResponseHook` and `AsyncResponseHook` for `httpx`). A tracked httpx client also has
//     its `send` wrapped: within it the hooks only hand their exchanges over, and `send` records
//     them when it returns, with the bodies the client read (a streamed body the caller has not
//     read yet is absent). A hook used outside such a `send` reads the body itself; the async one
//     returns an `AsyncResponseHookAwaitable` that first awaits the response body, then records.
//     The `requests` hook leaves a streamed body (`stream=True`) unread. Tracking puts a map's
//     hook before the client's own hooks (after other maps'), so that none of those can keep
//     the exchange from being recorded by raising.
//   - Method wrappers for test clients that have no hooks (`MethodWrapper`,
//     `AsyncMethodWrapper`): set as instance attributes over the client's request methods, they
//     time the call and record its response; the async one returns an
//     `AsyncMethodCallAwaitable` that drives the client's coroutine and records when it ends.
//     A werkzeug call that asks for its response unbuffered (`buffered=False`) leaves its body
//     to the test.
//
// What rides along a user's call (hooks and wrappers) reads tolerantly: an exchange it cannot
// use is skipped or recorded without a body rather than failing the call. A plugin's `record`
// is strict. Wrappers and awaitables take part in cyclic garbage collection: a test client holds
// its own wrappers, and each wrapper holds the client's bound method.
#pragma once

#include <Python.h>

namespace quorvela::python {

// The getters `requests`, `httpx`, `django`, `flask` of CoverageMap, for the type's getset slot
// (a null-terminated table). Each builds a new plugin holding a new reference to the map; the map
// is not borrowed, so a getter succeeds while another caller holds the map in any mode.
PyGetSetDef* coverage_map_plugin_getters();

}  // namespace quorvela::python
