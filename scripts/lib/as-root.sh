# Sourced by the scripts that change the machine's packages or apt sources.
#
# as_root COMMAND...  runs COMMAND as root: directly when already root, else
# through sudo; without sudo it says what needed root and fails. Messages
# are prefixed with the sourcing script's name.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "$(basename "$0" .sh): needs root or sudo to run: $*" >&2
    return 1
  fi
}
