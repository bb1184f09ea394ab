"""The extension module imports from the installed wheel and carries the package version."""

import sys

import quorvela_velunda


def test_module_imports_with_export_list_and_version():
    assert isinstance(quorvela_velunda.__all__, list)
    assert quorvela_velunda.__version__.count(".") == 2


def test_module_declares_it_runs_without_the_interpreter_lock():
    # Only a free-threaded interpreter can tell; there, importing the module must not turn
    # the lock back on.
    is_gil_enabled = getattr(sys, "_is_gil_enabled", None)
    if is_gil_enabled is None or not hasattr(sys, "_is_gil_enabled") or sys.version_info < (3, 13):
        return
    import sysconfig

    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        assert not is_gil_enabled()
