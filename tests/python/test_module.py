"""The extension module: what importing it registers, and the `quorvela` package beside it."""

import importlib.util
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import quorvela_velunda


def test_module_registers_the_coverage_map_and_the_panic_exception():
    assert quorvela_velunda.__all__ == ["CoverageMap", "PanicException"]
    assert quorvela_velunda.__doc__ == ""
    public = {name for name in vars(quorvela_velunda) if not name.startswith("__")}
    assert public == {"CoverageMap", "PanicException"}
    assert quorvela_velunda.CoverageMap.__module__ == "builtins"


def test_package_reexports_the_classes_and_carries_the_version():
    import quorvela

    assert quorvela.CoverageMap is quorvela_velunda.CoverageMap
    assert quorvela.PanicException is quorvela_velunda.PanicException
    assert quorvela.__all__ == ["CoverageMap", "PanicException"]
    pyproject = (pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml").read_text()
    assert f'\nversion = "{quorvela.__version__}"\n' in pyproject


def test_the_panic_exception_can_be_named_before_any_panic():
    # In a fresh process, where nothing has gone wrong yet: importable, and not an Exception, so
    # that `except Exception` in a test does not hide a bug of ours.
    code = ("from quorvela import PanicException; import quorvela_velunda as m; "
            "print(PanicException is m.PanicException, PanicException.__module__, "
            "PanicException.__name__, issubclass(PanicException, BaseException), "
            "issubclass(PanicException, Exception))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["True", "quorvela_velunda", "PanicException", "True", "False"]


def test_an_internal_error_raises_the_exported_class():
    import quorvela

    # Its panics raise the class the real module exports.
    qt = pytest.importorskip("quorvela_testing",
                             reason="needs the test-only module quorvela_testing")
    with pytest.raises(BaseException) as raised:
        qt.panic("a broken invariant")
    assert type(raised.value) is quorvela.PanicException
    assert str(raised.value) == "a broken invariant"


def test_package_import_stays_light():
    # The version comes from a file the build writes, not from the installed metadata, whose
    # import cost several times the rest of the package.
    code = "import sys, quorvela; print(sorted(m for m in sys.modules if m.startswith('importlib.m')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


def fresh_module(prepare):
    """Runs the module's execution step on a new module object after `prepare(module)`."""
    spec = importlib.util.find_spec("quorvela_velunda")
    module = importlib.util.module_from_spec(spec)
    prepare(module)
    spec.loader.exec_module(module)
    return module


def test_execution_step_appends_to_an_existing_export_list():
    module = fresh_module(lambda m: setattr(m, "__all__", ["something"]))
    assert module.__all__ == ["something", "CoverageMap", "PanicException"]
    # Type objects are process-wide: every module object shares the one class.
    assert module.CoverageMap is quorvela_velunda.CoverageMap
    assert module.PanicException is quorvela_velunda.PanicException


def test_execution_step_refuses_an_export_list_that_is_not_a_list():
    with pytest.raises(TypeError, match="tuple"):
        fresh_module(lambda m: setattr(m, "__all__", ("something",)))


def test_module_declares_it_runs_without_the_interpreter_lock():
    # Only a free-threaded interpreter can tell; there, importing the module must not turn the
    # lock back on.
    if sys.version_info < (3, 13) or not sysconfig.get_config_var("Py_GIL_DISABLED"):
        pytest.skip("the interpreter has no free-threaded build")
    assert not sys._is_gil_enabled()


def test_module_refuses_subinterpreters():
    interpreters = pytest.importorskip("_interpreters")
    interp = interpreters.create()
    try:
        failure = interpreters.run_string(interp, "import quorvela_velunda")
    finally:
        interpreters.destroy(interp)
    assert failure is not None, "the import succeeded in a subinterpreter"
    assert failure.type.__name__ == "ImportError"
    assert "subinterpreters" in failure.msg
