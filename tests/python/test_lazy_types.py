"""Classes made on first use: what a failed making raises, a fork while another thread is making
one, and threads that make one at the same time.

The module's classes are made the first time they are needed and kept; quorvela_testing carries
one such class whose making first calls the caller's `maker`, so a test can hold a thread inside
the making or fail it. A class is made once per process, so the whole story runs in a fresh
interpreter.
"""

import os
import textwrap

import pytest

from children import run_child
from conftest import import_testing_module

import_testing_module(__name__)

SCRIPT = textwrap.dedent(
    r"""
    import json
    import os
    import signal
    import sys
    import threading
    import warnings

    import quorvela_testing as qt

    result = {}

    # A making that fails raises what failed it (MemoryError where memory ran out, which the
    # caller catches as it would anywhere else), and the next call tries again. One that fails
    # without saying why is a broken maker: the panic.
    def fail():
        raise KeyError("no class today")

    reported = []
    sys.unraisablehook = lambda unraisable: reported.append(repr(unraisable.exc_value))
    result["failed"] = []
    for maker in (fail, lambda: NotImplemented):
        try:
            qt.lazy_type(maker)
        except BaseException as error:
            result["failed"].append(repr(error))
    sys.unraisablehook = sys.__unraisablehook__
    result["reported"] = reported

    # Another thread is inside the first making (waiting, with the interpreter lock released) when
    # this one forks: the child, where that thread is gone, makes and uses the class itself.
    inside, release = threading.Event(), threading.Event()

    def slow():
        inside.set()
        release.wait(30)

    made = {}
    holder = threading.Thread(target=lambda: made.setdefault("holder", qt.lazy_type(slow)))
    holder.start()
    assert inside.wait(30)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # forking a threaded process
        pid = os.fork()
    if pid == 0:
        signal.alarm(10)  # a child left waiting for the gone thread ends here
        code = 1
        try:
            lazy = qt.lazy_type(lambda: None)
            code = 0 if type(lazy()) is lazy and lazy.__name__ == "Lazy" else 2
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    result["child"] = os.waitstatus_to_exitcode(status)

    # Here the holder is still inside its making; this thread makes one meanwhile without waiting
    # for it, and once the holder finishes, both have the class published first.
    mine = qt.lazy_type(lambda: None)
    release.set()
    holder.join()
    result["same"] = [made["holder"] is mine, qt.lazy_type(fail) is mine]
    print(json.dumps(result))
    """
)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
def test_made_once_per_process_and_after_a_fork_in_the_middle_of_making():
    result = run_child("", SCRIPT)
    assert result == {
        "failed": ["KeyError('no class today')",
                   "PanicException('failed to create type object for `Lazy`')"],
        "reported": [],
        # -14 (SIGALRM): the child waited for the thread that did not come across the fork.
        "child": 0,
        "same": [True, True],
    }
