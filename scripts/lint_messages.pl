#!/usr/bin/env perl
# Finds message texts written inline at a reporting call: a string literal with a letter
# in it as the message argument of returnError, fail, _error or parseError (the first),
# or of vynNativeError (the second), alone or as the format of VynString::format. Other
# arguments (contexts, names) and literals inside expressions are not messages. Message texts belong in the layer's message table
# (vyn/interpreter/runtime_messages.h, vyn/compiler/compiler_messages.h, ...). A call
# that must pass a literal (a name used as context, say) carries the comment
# "lint: message-ok" on its first line or the line above.
# Usage: lint_messages.pl FILE...   Prints "FILE:LINE: CALL" per finding.
use strict;
use warnings;

my $calls = qr/\b(returnError|fail|vynNativeError|_error|parseError)\s*\(/;
for my $file (@ARGV) {
    open(my $fh, '<', $file) or next;
    my @lines = <$fh>;
    close $fh;
    my $text = join('', @lines);
    # Comments are blanked (keeping line breaks) so that examples in them do not count.
    $text =~ s{//[^\n]*}{' ' x length($&)}ge;
    $text =~ s{/\*.*?\*/}{my $c = $&; $c =~ s/[^\n]/ /g; $c}gse;
    while ($text =~ /$calls/g) {
        my $name = $1;
        my $start = $-[0];
        my $pos = pos($text);
        my $depth = 1;
        my $args = '';
        # The argument text up to the matching parenthesis, string literals kept whole.
        while ($pos < length($text) && $depth > 0) {
            my $ch = substr($text, $pos, 1);
            if ($ch eq '"') {
                my $end = $pos + 1;
                while ($end < length($text)) {
                    my $c = substr($text, $end, 1);
                    if ($c eq '\\') { $end += 2; next; }
                    last if $c eq '"';
                    $end++;
                }
                $args .= substr($text, $pos, $end - $pos + 1);
                $pos = $end + 1;
                next;
            }
            $depth++ if $ch eq '(';
            $depth-- if $ch eq ')';
            $args .= $ch if $depth > 0;
            $pos++;
        }
        # The top-level arguments.
        my @parts = ('');
        my $level = 0;
        while ($args =~ /("(?:[^"\\]|\\.)*"|[(),]|[^"(),]+)/g) {
            my $piece = $1;
            if ($piece eq ',' && $level == 0) { push @parts, ''; next; }
            $level++ if $piece eq '(';
            $level-- if $piece eq ')';
            $parts[-1] .= $piece;
        }
        my $message = $parts[$name eq 'vynNativeError' ? 1 : 0] // '';
        next unless $message =~ /^\s*(?:VynString::format\s*\(\s*)?u?"(?:[^"\\]|\\.)*[A-Za-z]/;
        my $line = (substr($text, 0, $start) =~ tr/\n//) + 1;
        my $here = $lines[$line - 1] // '';
        my $above = $line >= 2 ? $lines[$line - 2] : '';
        next if $here =~ /lint: message-ok/ || $above =~ /lint: message-ok/;
        print "$file:$line: $name(...) with an inline message text\n";
    }
}
