"""Keyword-level coverage of an HTTP API's OpenAPI document by a test suite.

The package is the documented way in: ``import quorvela`` and build a map with
``quorvela.CoverageMap.from_path("openapi.json")``. The work is done by the extension module
``quorvela_velunda``, installed beside this package.
"""

from importlib import metadata as _metadata

from quorvela_velunda import CoverageMap

__all__ = ["CoverageMap"]

try:
    __version__ = _metadata.version("quorvela")
except _metadata.PackageNotFoundError:  # run from a source tree without installing
    __version__ = "0+unknown"
