#!/usr/bin/env bash
# The compiler launcher (CMAKE_<LANG>_COMPILER_LAUNCHER) of the full test run's
# native suite and of its quick start: compiles through ccache, so that the quick
# start's fresh copy of the sources takes the objects the native suite compiled.
#
#   ccache-compile.sh CACHE-DIR BASE-DIR COMPILER ARGS...
#
# A compile is found in the cache when the same compiler is given the same
# arguments, so:
# - the compiler is named by its real path: ccache tells compilers apart by the
#   name they are called by, and the native suite's g++ and the c++ a default
#   configure picks are one program under two names;
# - every path under BASE-DIR (the source tree) is given relative to the build
#   folder, which is the same in a copy whose build folder lies where the native
#   suite's does (scripts/check-quick-start.sh lays its copy out so, and
#   configures it with the native suite's options that change a compile).
# Depend mode: a compile that is not in the cache runs once (no extra preprocessor
# run), and its dependencies are read from the compiler's own -MD file.
set -euo pipefail
export CCACHE_DIR=${1:?usage: ccache-compile.sh CACHE-DIR BASE-DIR COMPILER ARGS...}
export CCACHE_BASEDIR=${2:?usage: ccache-compile.sh CACHE-DIR BASE-DIR COMPILER ARGS...}
compiler=$(command -v "${3:?usage: ccache-compile.sh CACHE-DIR BASE-DIR COMPILER ARGS...}")
compiler=$(readlink -f "$compiler")
shift 3
export CCACHE_DEPEND=1
exec ccache "$compiler" "$@"
