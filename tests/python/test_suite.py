"""The suite's own helpers: the thread runner the stack tests lean on."""

import pathlib
import threading

import pytest

from threads import run_in_thread, run_on_threads

HERE = pathlib.Path(__file__).resolve().parent


def test_the_thread_runner_brings_back_what_the_threads_returned_or_raised():
    before = threading.stack_size()
    assert run_in_thread(threading.get_ident, stack_kib=256) != threading.get_ident()
    assert threading.stack_size() == before

    def fail():
        raise MemoryError("on the thread")

    with pytest.raises(MemoryError, match="on the thread"):
        run_in_thread(fail, stack_kib=128)
    assert threading.stack_size() == before
    idents = run_on_threads(threading.get_ident, 3)
    assert len(set(idents)) == 3
