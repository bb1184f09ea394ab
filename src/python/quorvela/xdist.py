"""Merging the coverage of a test run split over worker processes (pytest-xdist and the like).

Each worker builds its ``CoverageMap`` with buffering on (``buffering=True``, or the environment
variable ``_QUORVELA_XDIST=1``, which a controller sets before it starts its workers). At the end
of its session a worker hands :func:`worker_payload` to the controller through the runner's own
channel (pytest-xdist: ``config.workeroutput``); the payload holds only dicts, lists, str, bytes,
int, float and None. The controller passes every payload to :func:`merge`, which rebuilds one map
from the document and options the workers were built with and replays everything they recorded,
in each worker's recording order, with the original time stamps. The merged map then gives the
same counters as a single process that made all those requests.

A conftest.py for pytest-xdist::

    def pytest_configure(config):
        if getattr(config.option, "numprocesses", None) and not hasattr(config, "workerinput"):
            os.environ["_QUORVELA_XDIST"] = "1"  # the workers inherit it
        config.quorvela_payloads = []

    def pytest_sessionfinish(session):
        config = session.config
        if hasattr(config, "workerinput"):
            config.workeroutput["quorvela"] = xdist.worker_payload(COVERAGE)

    def pytest_testnodedown(node, error):
        node.config.quorvela_payloads.append(node.workeroutput["quorvela"])
"""

from __future__ import annotations

from typing import Any, Iterable

from quorvela_velunda import CoverageMap

__all__ = ["worker_payload", "rebuild", "replay", "merge"]


def worker_payload(coverage_map: CoverageMap) -> dict[str, Any]:
    """Drains a buffering map: its options, its document, its interactions and its errors."""
    return {
        "options": coverage_map.get_options(),
        "schema": coverage_map.get_schema(),
        "interactions": coverage_map.drain_interactions(),
        "errors": coverage_map.drain_errors(),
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


def merge(payloads: Iterable[dict[str, Any]]) -> CoverageMap | None:
    """One map holding what every worker recorded; None when no payload holds a document.

    The map is rebuilt from the first payload with a document: workers of one run build their
    maps from the same document and options, so any of them serves. The interactions of all
    workers are replayed in the order of their time stamps (those of one worker with equal time
    stamps in that worker's order), which is the order a single process would have recorded them
    in; so first-hit times, timelines and the order of unexpected responses come out as they
    would have in a serial run, not in the order the workers happened to finish.
    """
    payloads = [p for p in payloads if p.get("schema") is not None]
    if not payloads:
        return None
    coverage_map = rebuild(payloads[0])
    interactions = [entry for payload in payloads for entry in payload["interactions"]]
    interactions.sort(key=lambda entry: entry["timestamp"])  # stable
    errors = [error for payload in payloads for error in payload["errors"]]
    replay(coverage_map, interactions, errors)
    return coverage_map
