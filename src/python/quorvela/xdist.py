"""Merging the coverage of a test run split over worker processes (pytest-xdist and the like).

Each worker builds its ``CoverageMap`` with buffering on (``buffering=True``, or the environment
variable ``_QUORVELA_XDIST=1``). At the end of its session a worker hands :func:`worker_payload`
to the controller through the runner's own channel; the payload holds only dicts, lists, str,
bytes, int, float and None. The controller passes every payload to :func:`merge`, which rebuilds
one map from the document and options the workers were built with and replays everything they
recorded, in each worker's recording order, with the original time stamps. The merged map then
gives the same counters as a single process that made all those requests.

Under pytest-xdist, three calls in a conftest.py do all of that (they work without ``-n`` too)::

    from quorvela import xdist

    def pytest_configure(config):
        xdist.register(config)            # buffering in the workers, merging in the controller

    @pytest.fixture(scope="session")
    def coverage(pytestconfig):
        coverage = quorvela.CoverageMap.from_path("openapi.yaml")
        xdist.track(pytestconfig, coverage)   # this process's map
        return coverage

    def pytest_sessionfinish(session):
        coverage = xdist.collected(session.config)
        if coverage is not None:          # None in a worker, or when no test used the map
            coverage.save_html_report(output_file="coverage.html")

A worker that dies (a crash, ``os._exit``) cannot hand over what it recorded: the run goes on,
the report holds what the other workers recorded, and a :class:`LostWorkerWarning` names the
worker and how many of its exchanges are missing.
"""

from __future__ import annotations

import os
import re
import struct
import warnings
from typing import Any, Iterable

from quorvela_velunda import CoverageMap

__all__ = [
    "worker_payload",
    "rebuild",
    "replay",
    "merge",
    "register",
    "track",
    "collected",
    "LostWorkerWarning",
]


def worker_payload(coverage_map: CoverageMap | None, worker: str | None = None) -> dict[str, Any]:
    """Drains a buffering map: its options, its document, its interactions and its errors, with
    the id of the worker that recorded them (``"gw0"`` under pytest-xdist; None when not given).

    A worker that never built its map (it ran no test that uses it) gives an empty payload,
    which :func:`merge` passes over.
    """
    if coverage_map is None:
        return {"options": None, "schema": None, "interactions": [], "errors": [],
                "worker": worker}
    return {
        "options": coverage_map.get_options(),
        "schema": coverage_map.get_schema(),
        "interactions": coverage_map.drain_interactions(),
        "errors": coverage_map.drain_errors(),
        "worker": worker,
    }


def rebuild(payload: dict[str, Any], *, buffering: bool = False) -> CoverageMap:
    """A map equivalent to the worker's, without anything recorded yet."""
    schema = payload["schema"]
    if schema is None:
        raise ValueError("the worker's map was built without buffering: nothing to rebuild from")
    options = payload["options"]
    return CoverageMap.from_dict(
        schema,
        base_path=options["base_path"],
        location=options["location"],
        buffering=buffering,
    )


class _Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, entry: dict[str, Any]) -> None:
        self.method = entry["method"]
        self.url = entry["url"]
        self.headers = entry["headers"]
        self.body = entry["body"]


class _Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self, entry: dict[str, Any]) -> None:
        self.status_code = entry["status_code"]
        self.elapsed = entry["elapsed"]
        self.headers = entry["response_headers"]
        self.body = entry["response_body"]


class _ExplicitInteraction:
    __slots__ = ("request", "response", "timestamp")

    def __init__(self, entry: dict[str, Any]) -> None:
        self.request = _Request(entry)
        self.response = _response_of(entry)
        self.timestamp = entry["timestamp"]


def _response_of(entry: dict[str, Any]) -> _Response | None:
    return None if entry["status_code"] is None else _Response(entry)


def replay(
    coverage_map: CoverageMap,
    interactions: Iterable[dict[str, Any]],
    errors: Iterable[dict[str, Any]] = (),
) -> None:
    """Records drained interactions and errors into ``coverage_map``, in their order.

    An interaction routed by its URL in the worker is routed the same way here; one recorded
    against a named operation (its "path" is set) is recorded against that operation again.
    Consecutive interactions of one operation go in one call.
    """
    batch: list[_ExplicitInteraction] = []
    batch_key: tuple[str, str] | None = None

    def flush() -> None:
        nonlocal batch, batch_key
        if batch_key is not None:
            coverage_map.record_brevantis_interactions(batch_key[0], batch_key[1], batch)
        batch, batch_key = [], None

    for entry in interactions:
        path = entry["path"]
        if path is None:
            flush()
            coverage_map.record(_Request(entry), _response_of(entry), entry["timestamp"])
            continue
        key = (entry["method"], path)
        if key != batch_key:
            flush()
            batch_key = key
        batch.append(_ExplicitInteraction(entry))
    flush()
    for error in errors:
        coverage_map.record_error(error["method"], error["path"], error["message"])


def _worker_order(worker: object) -> tuple[Any, ...]:
    """Where a payload's worker goes: string ids first, compared with their numbers as numbers
    (gw2 before gw10); then ids of any other type (a custom runner's numbers or tuples), by type
    and repr, never by comparing the values themselves, which may not be comparable at all; and a
    payload that names no worker (one made before payloads named theirs) after every one that
    does."""
    if worker is None:
        return (2,)
    if isinstance(worker, str):
        # The id itself last: gw01 and gw1 keep one order too.
        return (0, _natural_parts(worker), worker)
    kind = type(worker)
    try:
        text = repr(worker)
    except Exception:  # a broken __repr__ must not stop the merge; the type still ranks it
        text = ""
    return (1, f"{kind.__module__}.{kind.__qualname__}", _natural_parts(text), text)


def _natural_parts(text: str) -> tuple[tuple[int, int, str], ...]:
    return tuple(
        (0, int(part), "") if part[0] in "0123456789" else (1, 0, part)
        for part in re.split(r"([0-9]+)", text)
        if part
    )


_MAGNITUDE = 0x7FFFFFFFFFFFFFFF
_INFINITY_BITS = 0x7FF0000000000000


def _time_order(timestamp: float) -> int:
    """A time stamp's place in a total order of 64-bit floats: the numbers in their order, -0.0
    before 0.0, then every NaN after infinity whatever its sign bit, so that no value, a NaN
    included, can leave the order to the input's.

    Two NaNs are never equal here unless their bits are: they go by payload, and for one payload
    the one without the sign bit first.
    """
    bits = struct.unpack("<q", struct.pack("<d", float(timestamp)))[0]
    magnitude = bits & _MAGNITUDE
    if magnitude > _INFINITY_BITS:
        # A number's key is at most _INFINITY_BITS (+inf's), and twice a magnitude above it is
        # above it too; the sign bit, last, only tells two NaNs of one payload apart.
        return (magnitude << 1) | (bits < 0)
    # Negative numbers flip all but the sign bit, so that a larger magnitude sorts lower and
    # -0.0 (bits -2**63) lands just below 0.0.
    return bits ^ _MAGNITUDE if bits < 0 else bits


def merge(payloads: Iterable[dict[str, Any]]) -> CoverageMap | None:
    """One map holding what every worker recorded; None when no payload holds a document.

    The interactions of all workers are replayed in the order of their time stamps, which is the
    order a single process would have recorded them in; so first-hit times, timelines and the
    order of unexpected responses come out as they would have in a serial run, not in the order
    the workers happened to finish. Interactions with equal time stamps (a frozen clock in the
    tests, a coarse one) go by worker (gw0, gw1, ..., gw9, gw10: by the payloads' ``"worker"``,
    numbers compared as numbers; ids that are not strings after those, by type and repr; payloads
    without one after the others; ties, such as two payloads without one, in the order given) and
    then in each worker's own order; the operation errors go in that worker order too. So the
    same payloads merged in any order give the same map, and byte for byte the same reports.

    The map is rebuilt from the first payload with a document in that order: workers of one run
    build their maps from the same document and options, so any of them serves.
    """
    ranked = [p for p in payloads if p.get("schema") is not None]
    if not ranked:
        return None
    ranked.sort(key=lambda payload: _worker_order(payload.get("worker")))  # stable
    coverage_map = rebuild(ranked[0])
    interactions = [entry for payload in ranked for entry in payload["interactions"]]
    interactions.sort(key=lambda entry: _time_order(entry["timestamp"]))  # stable
    errors = [error for payload in ranked for error in payload["errors"]]
    replay(coverage_map, interactions, errors)
    return coverage_map


# ------------------------------------------------------------------------------- pytest-xdist

try:
    import pytest as _pytest
except ImportError:  # the functions above serve other runners as well
    _pytest = None

_PLUGIN_NAME = "quorvela-xdist"
# Set on each test report a worker sends: how many exchanges the worker holds for the controller.
_COUNT_ATTRIBUTE = "_quorvela_exchanges"


class LostWorkerWarning(UserWarning):
    """A worker ended without handing over what it recorded; the merged map lacks it."""


def _hookimpl(**options: Any) -> Any:
    if _pytest is None:
        return lambda function: function
    return _pytest.hookimpl(**options)


class _Plugin:
    """The hooks that :func:`register` installs; one per pytest process."""

    def __init__(self, config: Any) -> None:
        self.is_worker = hasattr(config, "workerinput")
        self.is_controller = not self.is_worker and getattr(config.option, "dist", "no") != "no"
        self.map: CoverageMap | None = None
        # Worker: the interactions drained so far, kept here so that their count can travel
        # with every test report.
        self.drained: list[dict[str, Any]] = []
        # Controller: what the workers handed over, and per worker the last count it reported.
        self.payloads: list[dict[str, Any]] = []
        self.counts: dict[str, int] = {}
        self.lost: dict[str, int] = {}
        self.merged: CoverageMap | None = None
        self.merged_done = False
        self.warned = False

    # Worker side.

    @_hookimpl(tryfirst=True)
    def pytest_runtest_logreport(self, report: Any) -> None:
        if self.is_worker:
            # Runs before pytest-xdist serialises the report for the controller.
            if self.map is not None:
                self.drained.extend(self.map.drain_interactions())
            setattr(report, _COUNT_ATTRIBUTE, len(self.drained))
            return
        if self.is_controller:
            node = getattr(report, "node", None)
            count = getattr(report, _COUNT_ATTRIBUTE, None)
            if node is not None and count is not None:
                self.counts[_worker_id(node)] = count

    def pytest_sessionfinish(self, session: Any) -> None:
        if not self.is_worker:
            return
        payload = worker_payload(self.map, session.config.workerinput.get("workerid"))
        payload["interactions"][:0] = self.drained
        self.drained = []
        session.config.workeroutput["quorvela"] = payload

    # Controller side.

    def pytest_testnodedown(self, node: Any, error: Any) -> None:
        # A worker that died has no output at all.
        output = getattr(node, "workeroutput", None)
        payload = output.get("quorvela") if isinstance(output, dict) else None
        if payload is None:
            worker = _worker_id(node)
            self.lost[worker] = self.lost.get(worker, 0) + self.counts.pop(worker, 0)
        else:
            # The merge orders workers by id: a payload that does not name its worker gets the
            # id the controller knows it by.
            if payload.get("worker") is None:
                payload["worker"] = _worker_id(node)
            self.payloads.append(payload)

    def pytest_terminal_summary(self) -> None:
        self._warn_about_lost_workers()

    def collected(self) -> CoverageMap | None:
        if self.is_worker:
            return None
        if not self.is_controller:
            return self.map
        if not self.merged_done:
            self.merged = merge(self.payloads)
            self.merged_done = True
        self._warn_about_lost_workers()
        return self.merged

    def _warn_about_lost_workers(self) -> None:
        if self.warned or not self.lost:
            return
        self.warned = True
        for worker, count in sorted(self.lost.items()):
            warnings.warn(
                LostWorkerWarning(
                    f"quorvela: worker {worker} ended without handing over its recordings; "
                    f"{count} exchange{'' if count == 1 else 's'} it recorded before its last "
                    "test (and any of that test) could not be merged into the coverage map"
                ),
                stacklevel=1,
            )


def _worker_id(node: Any) -> str:
    gateway = getattr(node, "gateway", None)
    return str(getattr(gateway, "id", None) or node.workerinput.get("workerid", "?"))


def register(config: Any) -> None:
    """Installs the hooks for a pytest run with or without pytest-xdist; call it from
    ``pytest_configure``. In a worker it turns buffering on for the maps built after it."""
    plugin = _Plugin(config)
    if plugin.is_worker:
        os.environ["_QUORVELA_XDIST"] = "1"
    config.pluginmanager.register(plugin, _PLUGIN_NAME)


def _plugin(config: Any) -> _Plugin:
    plugin = config.pluginmanager.get_plugin(_PLUGIN_NAME)
    if plugin is None:
        raise RuntimeError("call quorvela.xdist.register(config) in pytest_configure first")
    return plugin


def track(config: Any, coverage_map: CoverageMap) -> None:
    """Names the map this process records into: a single process keeps it; a worker hands what
    it records over to the controller after each test, so the worker's own map stays empty."""
    _plugin(config).map = coverage_map


def collected(config: Any) -> CoverageMap | None:
    """The map of the whole run: in a single process the tracked map, in the pytest-xdist
    controller the merge of what every worker handed over; None in a worker, and when no map
    was tracked (or, under pytest-xdist, no worker ran a test that uses it). A worker that died
    is named in a :class:`LostWorkerWarning`."""
    return _plugin(config).collected()
