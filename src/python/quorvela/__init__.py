"""Keyword-level coverage of an HTTP API's OpenAPI document by a test suite.

The package is the documented way in: ``import quorvela`` and build a map with
``quorvela.CoverageMap.from_path("openapi.json")``. The work is done by the extension module
``quorvela_velunda``, installed beside this package.
"""

from quorvela_velunda import CoverageMap, PanicException

__all__ = ["CoverageMap", "PanicException"]

try:
    # Written by the build; the installed metadata would cost an import of importlib.metadata.
    from quorvela._version import __version__
except ImportError:  # run from a source tree without building
    __version__ = "0+unknown"
