#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the commit messages made since the rule was set: a subject of at most 72 characters,
# and, when there are details, a blank line between the subject and the body. The history up to
# BASE is older than the rule and stays as it is; every commit reachable from the checked
# revision but not from BASE is checked (merges included). In a shallow clone that lacks BASE,
# only the checked revision itself is.
#
#   scripts/check_commits.sh [REVISION]      (default HEAD)
#   VINTU_COMMITS_BASE=<commit> scripts/check_commits.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."

base=${VINTU_COMMITS_BASE:-757cdf83f448b618027a439fa4e2ba99624c15c2}
revision=${1:-HEAD}
if git cat-file -e "$base^{commit}" 2>/dev/null; then
    commits=$(git rev-list "$revision" --not "$base")
else
    echo "check_commits.sh: $base is not in this clone; checking $revision alone" >&2
    commits=$(git rev-parse "$revision")
fi

bad=0
checked=0
for commit in $commits; do
    checked=$((checked + 1))
    subject=$(git log -1 --format=%s "$commit")
    second=$(git log -1 --format=%B "$commit" | sed -n 2p)
    short=$(git rev-parse --short "$commit")
    if [[ -z $subject ]]; then
        echo "$short: empty subject"
        bad=1
    elif ((${#subject} > 72)); then
        echo "$short: subject of ${#subject} characters (at most 72): $subject"
        bad=1
    fi
    if [[ -n $second ]]; then
        echo "$short: no blank line between the subject and the details"
        bad=1
    fi
done
if ((bad)); then
    echo "check_commits.sh: put the details in the body, below a blank line" >&2
    exit 1
fi
echo "check_commits.sh: $checked commit(s) since ${base:0:7}, all subjects of at most 72 characters"
