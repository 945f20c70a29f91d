#!/bin/bash
# Long work under openbox: see helpers/long_work.bash.
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/helpers/editor.bash"
start_window_manager
. "$HERE/helpers/long_work.bash"
