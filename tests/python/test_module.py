"""The extension module: what importing it registers, and the `quorvela` package beside it."""

import importlib.util
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import quorvela_velunda


def test_module_registers_only_the_coverage_map():
    assert quorvela_velunda.__all__ == ["CoverageMap"]
    assert quorvela_velunda.__doc__ == ""
    public = {name for name in vars(quorvela_velunda) if not name.startswith("__")}
    assert public == {"CoverageMap"}
    assert quorvela_velunda.CoverageMap.__module__ == "builtins"


def test_package_reexports_the_class_and_carries_the_version():
    import quorvela

    assert quorvela.CoverageMap is quorvela_velunda.CoverageMap
    assert quorvela.__all__ == ["CoverageMap"]
    pyproject = (pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml").read_text()
    assert f'\nversion = "{quorvela.__version__}"\n' in pyproject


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
    assert module.__all__ == ["something", "CoverageMap"]
    # Type objects are process-wide: every module object shares the one class.
    assert module.CoverageMap is quorvela_velunda.CoverageMap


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
