#!/usr/bin/env bash
# scripts/check-layers over small trees, each with one planted include, and over this repository.
#   check_layers_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A one-way tree: main composes, cashier includes checkout, both include shared.
base() {
  local tree=$1
  mkdir -p "$tree"/apps/pos/{main,shared/presentation,features/cashier/presentation,features/checkout/domain}
  printf '#include "apps/pos/features/cashier/presentation/workspace.h"\n' >"$tree/apps/pos/main/root.cpp"
  printf '#include "apps/pos/features/checkout/domain/bill.h"\n#include "apps/pos/shared/presentation/task.h"\n' \
    >"$tree/apps/pos/features/cashier/presentation/workspace.h"
  printf '#include "apps/pos/shared/presentation/task.h"\n' >"$tree/apps/pos/features/checkout/domain/bill.h"
  printf '#include <QString>\n' >"$tree/apps/pos/shared/presentation/task.h"
  # Three operation groups of a repository: taking names counting, counting and giving name none.
  local cash=$tree/apps/pos/shared/business/data/cash
  mkdir -p "$cash"
  printf '// Takes cash.\n// May call: CashCounting.\n#pragma once\nclass CashTaking {};\n' \
    >"$cash/cash_taking.h"
  printf '// Counts cash.\n// May call: the frame only.\n#pragma once\nclass CashCounting {};\n' \
    >"$cash/cash_counting.h"
  printf '// Gives cash.\n// May call: the frame only.\n#pragma once\nclass CashGiving {};\n' \
    >"$cash/cash_giving.h"
  printf '#include "%s"\n#include "%s"\nvoid CashTaking::take() {}\n' \
    apps/pos/shared/business/data/cash/cash_taking.h apps/pos/shared/business/data/cash/cash_counting.h \
    >"$cash/cash_taking.cpp"
  # A group of another repository, which any group may reach through that repository.
  mkdir -p "$tree/apps/pos/shared/fiscal/data/chain"
  printf '// Chains records.\n// May call: the frame only.\n#pragma once\nclass RecordChain {};\n' \
    >"$tree/apps/pos/shared/fiscal/data/chain/record_chain.h"
}

# name | file planted (under apps/pos/) | its include | exit code | text the report holds | what
# the file holds after its includes
cases=(
  "one way|||0|"
  "two features both ways|features/checkout/domain/bill.cpp|apps/pos/features/cashier/presentation/workspace.h|1|features/checkout/domain/bill.cpp:2: includes \"apps/pos/features/cashier/presentation/workspace.h\" (features cashier and checkout include each other)"
  "the other side named too|features/checkout/domain/bill.cpp|apps/pos/features/cashier/presentation/workspace.h|1|features/cashier/presentation/workspace.h:1: includes \"apps/pos/features/checkout/domain/bill.h\" (features cashier and checkout include each other)"
  "shared includes a feature|shared/presentation/task.cpp|apps/pos/features/checkout/domain/bill.h|1|shared/presentation/task.cpp:2: includes \"apps/pos/features/checkout/domain/bill.h\" (shared/ includes a feature)"
  "a feature includes main|features/checkout/domain/bill.cpp|apps/pos/main/root.h|1|features/checkout/domain/bill.cpp:2: includes \"apps/pos/main/root.h\" (a feature includes apps/pos/main/)"
  "application code includes its own screen|features/cashier/application/flow.cpp|apps/pos/features/cashier/presentation/workspace.h|1|features/cashier/application/flow.cpp:2: includes \"apps/pos/features/cashier/presentation/workspace.h\" (application code includes a screen)"
  "domain code includes data|features/checkout/domain/bill.cpp|apps/pos/features/checkout/data/store.h|1|features/checkout/domain/bill.cpp:2: includes \"apps/pos/features/checkout/data/store.h\" (domain code includes data/)"
  "domain code includes a widget|features/checkout/domain/bill.cpp|<QLabel>|1|features/checkout/domain/bill.cpp:2: includes <QLabel> (domain code includes Qt Widgets or Gui)"
  "a screen includes its domain|features/checkout/presentation/dialog.cpp|apps/pos/features/checkout/domain/bill.h|0|"
  "angle brackets count|features/checkout/domain/bill.cpp|<apps/pos/features/cashier/presentation/workspace.h>|1|(features cashier and checkout include each other)"
  "a group includes a group it names|shared/business/data/cash/taking_more.cpp|apps/pos/shared/business/data/cash/cash_counting.h|0||void CashTaking::more() {}\n"
  "a group includes a group it does not name|shared/business/data/cash/taking_more.cpp|apps/pos/shared/business/data/cash/cash_giving.h|1|shared/business/data/cash/taking_more.cpp:2: includes \"apps/pos/shared/business/data/cash/cash_giving.h\" (group CashTaking does not name CashGiving)|QCoro::Task<void>\nCashTaking::more() {}\n"
  "a group that names none includes a peer|shared/business/data/cash/counting.cpp|apps/pos/shared/business/data/cash/cash_taking.h|1|(group CashCounting does not name CashTaking)|int CashCounting::count() const { return 0; }\n"
  "one source holds two groups|shared/business/data/cash/both.cpp|apps/pos/shared/business/data/cash/cash_giving.h|1|shared/business/data/cash/both.cpp: holds members of more than one operation group (CashGiving, CashTaking)|void CashTaking::more() {}\nvoid CashGiving::give() {}\n"
  "a call of a group's static member is no definition|shared/business/data/cash/giving.cpp|apps/pos/shared/business/data/cash/cash_giving.h|0||void CashGiving::give() {\n  CashTaking::take();\n}\n"
  "a group includes another repository's group|shared/business/data/cash/counting.cpp|apps/pos/shared/fiscal/data/chain/record_chain.h|0||int CashCounting::count() const { return 0; }\n"
  "code outside the groups includes any group|features/checkout/data/store.cpp|apps/pos/shared/business/data/cash/cash_giving.h|0|"
)
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name file include code text body <<<"$entry"
  n=$((n + 1))
  tree=$work/$n
  base "$tree"
  if [ -n "$file" ]; then
    [[ $include == \<* ]] || include="\"$include\""
    mkdir -p "$(dirname "$tree/apps/pos/$file")"
    printf '#include <QString>\n#include %s\n%b' "$include" "$body" >"$tree/apps/pos/$file"
  fi
  set +e
  out=$("$source_dir/scripts/check-layers" "$tree" 2>&1)
  rc=$?
  set -e
  if [ "$rc" != "$code" ] || [[ $out != *"$text"* ]]; then
    echo "FAIL: $name: exit $rc (expected $code), report:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
done

if ! out=$("$source_dir/scripts/check-layers" "$source_dir" 2>&1); then
  echo "FAIL: this repository: $out" >&2
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] || exit 1
echo "check-layers: $((n + 1)) cases passed"
