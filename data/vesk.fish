# fish completion for vesk. Installed as
# share/fish/vendor_completions.d/vesk.fish, where fish loads it the first
# time vesk is completed. It offers what data/vesk.bash-completion offers.

# The command of the line: its second word, or the command a gzip habit
# (x, and -d, -t, -l with the letters after them) stands for.
function __vesk_command
    set -l words (commandline -opc)
    set -q words[2]; or return 1
    switch $words[2]
        case pack info test list cat unpack scan help
            echo $words[2]
        case x '-d*'
            echo unpack
        case '-t*'
            echo test
        case '-l*'
            echo list
        case '*'
            return 1
    end
end

# The line's command is one of the arguments.
function __vesk_for
    set -l command (__vesk_command); or return 1
    contains -- $command $argv
end

# The word being completed is the command.
function __vesk_first
    test (count (commandline -opc)) -eq 1
end

# The short option whose value the word being completed is: the last letter
# of the word before ("-d DIR", "-vd DIR"), but not of the command word
# ("vesk -d FILE") save for the letters after its first ("vesk -dd DIR").
# A letter taking a value ends the cluster, its value in the same word.
# The arguments: the command's short options that take a value.
function __vesk_short_value
    set -l words (commandline -opc)
    set -l count (count $words)
    test $count -ge 2; or return 1
    contains -- -- $words[3..-1]; and return 1
    set -l word $words[-1]
    string match -qr -- '^-[^-]' $word; or return 1
    set -l from 2
    test $count -eq 2; and set from 3
    for at in (seq $from (string length -- $word))
        set -l letter -(string sub -s $at -l 1 -- $word)
        if contains -- $letter $argv
            test $at -eq (string length -- $word); and printf "%s\n" $letter
            return 0
        end
    end
    return 1
end

# The word is the value of one of these short options of the command.
function __vesk_value_of
    set -l command (__vesk_command); or return 1
    set -l valued
    switch $command
        case pack
            set valued -o -n -T
        case info test list scan
            set valued -O
        case unpack
            set valued -d -o -O -j
    end
    contains -- (__vesk_short_value $valued) $argv
end

# The word is a FILE: not a value, nor the list of --hash=.
function __vesk_file
    __vesk_for pack info test list cat unpack scan; or return 1
    __vesk_value_of -d -o -n -O -j -T; and return 1
    not string match -q -- '--hash=*' (commandline -ct)
end

# The digests of --hash=, each after the last comma.
function __vesk_hash_kinds
    set -l typed (commandline -ct | string replace -r -- '^--hash=' '')
    set -l before (string replace -r -- '[^,]*$' '' $typed)
    printf '%s\n' $before{md5,sha1,sha256}
end

# The directories for a value given after "--option=" too.
function __vesk_directories
    __fish_complete_directories (commandline -ct | string replace -r -- '^--[^=]*=' '')
end

complete -c vesk -f
complete -c vesk -n __vesk_first -a pack -d 'pack each FILE into FILE.pak'
complete -c vesk -n __vesk_first -a info -d 'show the header and the code trees'
complete -c vesk -n __vesk_first -a test -d 'decode completely, writing nothing'
complete -c vesk -n __vesk_first -a list -d 'one line per packed file'
complete -c vesk -n __vesk_first -a cat -d 'write the restored bytes to standard output'
complete -c vesk -n __vesk_first -a unpack -d 'restore the files, safely'
complete -c vesk -n __vesk_first -a scan -d 'find the packed files inside any file'
complete -c vesk -n __vesk_first -a help -d 'show the help, or a command\'s'
complete -c vesk -n __vesk_first -s h -l help -d 'show the help'
complete -c vesk -n __vesk_first -s V -l version -d 'show the version'
complete -c vesk -n '__vesk_for help; and test (count (commandline -opc)) -eq 2' -a 'pack info test list cat unpack scan'
complete -c vesk -n __vesk_file -F

complete -c vesk -n '__vesk_for pack info test list cat unpack scan' -s h -l help -d 'show the command\'s help'

complete -c vesk -n '__vesk_for pack' -s o -d 'write OUT instead of FILE.pak'
complete -c vesk -n '__vesk_for pack' -l output -r -F -d 'write OUT instead of FILE.pak'
complete -c vesk -n '__vesk_value_of -o' -F
complete -c vesk -n '__vesk_for pack' -s n -d 'the name to store'
complete -c vesk -n '__vesk_for pack' -l name -x -d 'the name to store'
complete -c vesk -n '__vesk_for pack' -s f -l force -d 'replace an existing OUT'
complete -c vesk -n '__vesk_for pack unpack' -s k -l keep -d 'FILE is always kept'
complete -c vesk -n '__vesk_for pack' -s 1 -d 'level 1, fastest'
complete -c vesk -n '__vesk_for pack' -s 2 -d 'level 2'
complete -c vesk -n '__vesk_for pack' -s 3 -d 'level 3'
complete -c vesk -n '__vesk_for pack' -s 4 -d 'level 4'
complete -c vesk -n '__vesk_for pack' -s 5 -d 'level 5'
complete -c vesk -n '__vesk_for pack' -s 6 -d 'level 6, the default'
complete -c vesk -n '__vesk_for pack' -s 7 -d 'level 7'
complete -c vesk -n '__vesk_for pack' -s 8 -d 'level 8'
complete -c vesk -n '__vesk_for pack' -s 9 -d 'level 9, smallest'
complete -c vesk -n '__vesk_for pack' -l level -x -a '1 2 3 4 5 6 7 8 9' -d 'level N'
complete -c vesk -n '__vesk_for pack' -s T -d 'parse on N threads'
complete -c vesk -n '__vesk_for pack' -l threads -x -d 'parse on N threads'

complete -c vesk -n '__vesk_for info test list unpack' -s O -d 'DOS code page N'
complete -c vesk -n '__vesk_for info test list unpack' -l codepage -x -d 'DOS code page N'
complete -c vesk -n '__vesk_for info test list unpack' -s r -l recursive -d 'look into folders'
complete -c vesk -n '__vesk_for info test list unpack' -l json -d 'one JSON array'
complete -c vesk -n '__vesk_for test list' -l hash -a '(__vesk_hash_kinds)' -d 'digests: md5, sha1, sha256'
complete -c vesk -n '__vesk_for test' -l strict -d 'exit status 1 for a file that may be damaged'

complete -c vesk -n '__vesk_for scan' -s O -d 'DOS code page N'
complete -c vesk -n '__vesk_for scan' -l codepage -x -d 'DOS code page N'
complete -c vesk -n '__vesk_for scan' -l json -d 'one JSON array'
complete -c vesk -n '__vesk_for scan' -l deep -d 'scan what each find restores too'

complete -c vesk -n '__vesk_for cat' -s f -l force -d 'write to a terminal too'

complete -c vesk -n '__vesk_for unpack' -s d -d 'restore into DIR'
complete -c vesk -n '__vesk_for unpack' -l directory -x -a '(__vesk_directories)' -d 'restore into DIR'
complete -c vesk -n '__vesk_value_of -d' -a '(__vesk_directories)'
complete -c vesk -n '__vesk_for unpack' -s o -d 'the restored file\'s name'
complete -c vesk -n '__vesk_for unpack' -l output -r -F -d 'the restored file\'s name'
complete -c vesk -n '__vesk_for unpack' -s L -l lower -d 'lower-case the stored names'
complete -c vesk -n '__vesk_for unpack' -l raw-names -d 'keep the stored names\' bytes'
complete -c vesk -n '__vesk_for unpack' -s f -l force -d 'replace existing files'
complete -c vesk -n '__vesk_for unpack' -s n -l skip-existing -d 'skip a FILE whose file exists'
complete -c vesk -n '__vesk_for unpack' -l salvage -d 'keep what a damaged FILE restored'
complete -c vesk -n '__vesk_for unpack' -l rename -d 'a new name for a name taken'
complete -c vesk -n '__vesk_for unpack' -l scan -d 'restore the packed files found inside each FILE'
complete -c vesk -n '__vesk_for unpack' -s j -d 'restore N files at once'
complete -c vesk -n '__vesk_for unpack' -l jobs -x -d 'restore N files at once'
complete -c vesk -n '__vesk_for unpack' -s c -l stdout -d 'write to standard output'
complete -c vesk -n '__vesk_for unpack' -s v -l verbose -d 'show each file'
complete -c vesk -n '__vesk_for unpack' -s q -l quiet -d 'show only errors'
