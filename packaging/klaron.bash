# bash completion for klaron: its options (either "/" or "-", any case) and the sample
# files it reads (VOC, SND, SOU, WAV) and directories.

_klaron_files() {
    local cur=$1
    # Extensions in any case: DOS names are upper case, and some tools write "Intro.Wav".
    local extensions='@([vV][oO][cC]|[sS][nN][dD]|[sS][oO][uU]|[wW][aA][vV])'
    if declare -F _filedir >/dev/null; then
        _filedir "$extensions"
    else
        # Without bash-completion: directories and sample files, quoted and marked as
        # file names, so a directory gets its "/" and no space after it.
        local IFS=$'\n' saved
        saved=$(shopt -p extglob)
        shopt -s extglob
        COMPREPLY+=($(compgen -d -- "$cur"))
        COMPREPLY+=($(compgen -f -X "!*.$extensions" -- "$cur"))
        eval "$saved"
        compopt -o filenames 2>/dev/null
    fi
}

_klaron() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local options="/NR= /SIZE= /RANGE= /MIN= /MAX= /FANCY /NOFANCY /OVER /NOOVER /PROCESS /NOPROCESS
                   /PAUSE /NOPAUSE /PLAYIO /PLAYI /PLAYO /NOPLAY /TIME= /PORT= /SAVE /RESET /?"
    COMPREPLY=()
    case $cur in
    --*)
        COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        ;;
    -*)
        # The same options with a dash, in the case the user started typing.
        local dashed=${options//\//-}
        COMPREPLY=($(compgen -W "${dashed^^}" -- "${cur^^}"))
        ;;
    /*/*)
        # A second "/" makes it an absolute path, never an option.
        _klaron_files "$cur"
        ;;
    /*)
        COMPREPLY=($(compgen -W "$options" -- "${cur^^}"))
        _klaron_files "$cur"
        ;;
    *)
        _klaron_files "$cur"
        ;;
    esac
    # An option that takes a value goes on right after its "=".
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _klaron klaron
