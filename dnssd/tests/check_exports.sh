#!/bin/sh
# The library's defined dynamic symbols are exactly its four exports.
set -eu
got=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort | tr '\n' ' ')
want="MYDNS_Browse MYDNS_FreeResolvedAddr MYDNS_Resolve MYDNS_ResolveC "
if [ "$got" != "$want" ]; then
  echo "exports of $1: $got"
  echo "expected: $want"
  exit 1
fi
