"""The suite's thread runner: work on threads of its own, with what it returned or raised brought
back to the caller. Child processes of the suite import it too (their path is the suite's)."""

import threading


def run_on_threads(fn, count, stack_kib=None):
    """Runs `fn()` on `count` threads at once, each with a stack of `stack_kib` KiB when given, and
    returns what each returned, in the threads' order; raises the error of the first, in that order,
    that failed. The stack size for new threads is what it was before, once they have started."""
    results = [None] * count
    errors = [None] * count

    def run(index):
        try:
            results[index] = fn()
        except BaseException as error:  # noqa: BLE001 - raised again on the caller's thread
            errors[index] = error

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    previous = threading.stack_size(stack_kib * 1024) if stack_kib is not None else None
    try:
        for thread in threads:
            thread.start()
    finally:
        if stack_kib is not None:
            threading.stack_size(previous)
        for thread in threads:
            if thread.ident is not None:
                thread.join()
    for error in errors:
        if error is not None:
            raise error
    return results


def run_in_thread(fn, stack_kib=None):
    """`fn()` on one thread of its own (with a stack of `stack_kib` KiB when given): what it
    returned, or what it raised, raised again here."""
    return run_on_threads(fn, 1, stack_kib)[0]
