#!/bin/bash
# Long work under no window manager: see helpers/long_work.bash.
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/helpers/editor.bash"
. "$HERE/helpers/long_work.bash"
