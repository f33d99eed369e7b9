# Loaded by Pd's GUI from the search path (tests/pd_view/view_help.sh): once
# the patches are open, shows each canvas in turn, takes a screenshot of its
# window, writes the text of every box it shows, then quits Pd.
proc ::vxview_run {} {
    set out [open $::env(VX_VIEW_TEXT) w]
    set n 0
    foreach w [winfo children .] {
        if {![winfo exists $w.c]} continue
        raise $w
        update
        set title [lindex [split [wm title $w] " "] 0]
        if {[info exists ::env(VX_VIEW_SHOTS)]} {
            catch {exec import -window [winfo id $w] [file join $::env(VX_VIEW_SHOTS) $title.png]}
        }
        foreach item [$w.c find all] {
            if {[$w.c type $item] eq "text"} {
                puts $out "$title\t[string map {"\n" " "} [$w.c itemcget $item -text]]"
            }
        }
        incr n
    }
    puts $out "canvases\t$n"
    close $out
    # What Pd's GUI says once Pd is gone (a broken pipe) is no fault of the
    # patches: the check reads the console up to this line only.
    puts stderr "vxview: quitting"
    flush stderr
    pdsend "pd quit"
}
if {[info exists ::env(VX_VIEW_TEXT)]} { after 3000 ::vxview_run }
