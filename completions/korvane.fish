# fish completion for korvane

function __korvane_in_init
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l skip 0
    for t in $tokens
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $t
            case -config --config -output --output -only --only -jobs --jobs
                set skip 1
            case '-*'
            case init
                return 0
            case '*'
                return 1
        end
    end
    return 1
end

# The names and groups -only takes, from korvane itself: it reads the configuration it would
# use (the -config on the line, KORVANE_CONFIG or the default places) with its own parser. The
# list is comma-separated: what is typed up to the last comma is kept.
function __korvane_names
    set -l tokens (commandline -opc)
    set -l config
    for i in (seq 2 (math (count $tokens) - 1))
        if contains -- $tokens[$i] -config --config
            set config -config $tokens[(math $i + 1)]
        end
    end
    set -l prefix (string match -r '^.*,' -- (commandline -ct))
    $tokens[1] $config __names 2>/dev/null | string replace -r '^' -- "$prefix"
end

function __korvane_needs_command
    not __korvane_in_init
end

complete -c korvane -f
complete -c korvane -n __korvane_needs_command -a init -d 'Find repositories below DIR and add them to the config'
complete -c korvane -n __korvane_needs_command -o config -r -F -d 'Path to the configuration file (repos.ini)'
complete -c korvane -n __korvane_needs_command -o v -d 'Show details for all local branches'
complete -c korvane -n __korvane_needs_command -o all -d 'Show details for all local branches'
complete -c korvane -n __korvane_needs_command -o compact -d 'Only show repos needing action'
complete -c korvane -n __korvane_needs_command -o no-color -d 'Disable color output'
complete -c korvane -n __korvane_needs_command -o json -d 'Output results in JSON format'
complete -c korvane -n __korvane_needs_command -o html -d 'Output results in HTML format (suitable for email)'
complete -c korvane -n __korvane_needs_command -o mail -d 'Output a complete e-mail message for sendmail -t'
complete -c korvane -n __korvane_needs_command -o metrics -d 'Output Prometheus metrics for the node_exporter textfile collector'
complete -c korvane -n __korvane_needs_command -o output -r -F -d 'Write the report to this file, replacing it atomically'
complete -c korvane -n __korvane_needs_command -o only -x -a '(__korvane_names)' -d 'Scan only these repositories: names, patterns or groups'
complete -c korvane -n __korvane_needs_command -o quiet -d 'Print nothing when no repository needs action'
complete -c korvane -n __korvane_needs_command -o progress -d 'Show scanning progress (TUI mode only)'
complete -c korvane -n __korvane_needs_command -o jobs -x -d 'Repositories to scan in parallel'
complete -c korvane -n __korvane_needs_command -o fetch -d 'Run git fetch in each repository with a remote before scanning'
complete -c korvane -n __korvane_needs_command -o exit-code -d 'Exit with status 3 when a repository needs action or failed'
complete -c korvane -n __korvane_needs_command -o version -d 'Print version information'
complete -c korvane -n __korvane_needs_command -o help -d 'Show the usage text'

complete -c korvane -n __korvane_in_init -o config -r -F -d 'Config file to create or extend'
complete -c korvane -n __korvane_in_init -o depth -x -d 'How many directory levels to search'
complete -c korvane -n __korvane_in_init -o dry-run -d 'Only list what would be added; write nothing'
complete -c korvane -n __korvane_in_init -o group -x -d 'Also add what is found to this group of [groups]'
complete -c korvane -n __korvane_in_init -o help -d 'Show the usage text'
complete -c korvane -n __korvane_in_init -x -a '(__fish_complete_directories (commandline -ct))'
