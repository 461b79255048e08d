# Sourced by the release scripts: which commit the sources are of, and
# whether they differ from it, as cmake/commit.cmake asks git (untracked
# files git does not ignore count as changes).  Exports VU_COMMIT (12 hex
# digits, or "unknown" without git) and VU_SOURCE_MODIFIED (ON or OFF)
# unless they are set already: a copy of the sources without git is built
# as the commit it was copied from.  VU_IDENTITY_ARGS holds them as CMake
# options, for a release build's configure.
if [ -z "${VU_COMMIT:-}" ]; then
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] &&
    VU_COMMIT=$(git rev-parse --short=12 HEAD 2>/dev/null); then
    if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
      VU_SOURCE_MODIFIED=ON
    else
      VU_SOURCE_MODIFIED=OFF
    fi
  else
    VU_COMMIT=unknown
    VU_SOURCE_MODIFIED=OFF
  fi
fi
VU_SOURCE_MODIFIED=${VU_SOURCE_MODIFIED:-OFF}
export VU_COMMIT VU_SOURCE_MODIFIED
VU_IDENTITY_ARGS=(-DVU_COMMIT="$VU_COMMIT" -DVU_SOURCE_MODIFIED="$VU_SOURCE_MODIFIED")
# The version the release names itself by: the project's, "-modified"
# after it when the sources differ from the commit.
VU_RELEASE_VERSION=$(sed -n 's/^project(veltodb_upgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$VU_SOURCE_MODIFIED" = ON ]; then VU_RELEASE_VERSION=$VU_RELEASE_VERSION-modified; fi
