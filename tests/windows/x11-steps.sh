# What the Windows tests do to Wine's windows under an X server: sourced.
wait_window() {  # title, seconds
    local i window
    for ((i = 0; i < $2 * 10; i++)); do
        xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 | grep . && return 0
        sleep 0.1
    done
    # What was there instead, for the failure's message.
    echo "no window \"$1\" in $2 s; the windows shown:" >&2
    for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        echo "  \"$(xdotool getwindowname "$window" 2>/dev/null)\"" >&2
    done
    return 1
}
# Wine draws the frame itself (there is no window manager): the client area
# starts 4 pixels in and below a 20-pixel caption.
click_client() {  # window, x, y
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $((X + 4 + $2)) $((Y + 20 + $3)) click 1
    sleep 0.3
}
answer_box() {  # window: a click on it, then Return for its button
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 10)) click 1 key Return
}
