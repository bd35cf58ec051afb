#!/usr/bin/env bash
# Checks that every test suite, test, instantiation prefix and fixture class
# under tests/ is named in snake_case (`TEST(fat_damage, a_cut_image_gives_errors)`),
# so that test names read as the code does. A DISABLED_ prefix is allowed.
# Usage: tools/check_test_names.sh [SOURCE_DIR]; names each wrong name and its
# snake_case form, and exits 1 if there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

find tests -name '*.cpp' -o -name '*.h' | sort | xargs perl -0777 -ne '
    BEGIN { $status = 0 }
    our $text = $_;
    my $snake = qr/^(?:DISABLED_)?[a-z][a-z0-9]*(?:_[a-z0-9]+)*$/;
    sub snake_form {
        my $n = shift;
        $n =~ s/(?<=[a-z0-9])(?=[A-Z])/_/g;
        $n =~ s/(?<=[A-Z])(?=[A-Z][a-z])/_/g;
        $n =~ s/(?<=[A-Za-z])(?=[0-9])/_/g;
        $n =~ s/_+/_/g;
        return lc $n;
    }
    sub check {
        my ($what, $name, $pos) = @_;
        return if $name =~ $snake;
        my $line = 1 + (substr($text, 0, $pos) =~ tr/\n//);
        printf "%s:%d: %s %s is not snake_case (%s)\n", $ARGV, $line, $what, $name, snake_form($name);
        $status = 1;
    }
    # The names each macro takes: how many of its first arguments, and what they are.
    my %named = (TEST => 2, TEST_F => 2, TEST_P => 2, TYPED_TEST => 2, TYPED_TEST_P => 2,
                 INSTANTIATE_TEST_SUITE_P => 2, INSTANTIATE_TYPED_TEST_SUITE_P => 2,
                 TYPED_TEST_SUITE => 1, TYPED_TEST_SUITE_P => 1, REGISTER_TYPED_TEST_SUITE_P => 99);
    while ($text =~ /\b(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P|TYPED_TEST_SUITE|TYPED_TEST_SUITE_P|REGISTER_TYPED_TEST_SUITE_P)\s*\(([^()]*)/g) {
        my ($macro, $args, $pos) = ($1, $2, $-[0]);
        my @args = split /,/, $args;
        splice @args, $named{$macro} if @args > $named{$macro};
        my $first = $macro =~ /^INSTANTIATE/ ? "prefix" : "suite";
        for my $i (0 .. $#args) {
            next unless $args[$i] =~ /^\s*(\w+)\s*$/;
            my $name = $1;
            check($i == 0 ? $first : $macro =~ /^INSTANTIATE/ ? "suite" : "test", $name, $pos);
        }
    }
    while ($text =~ /\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*(?:public\s+)?(?:::)?testing::(?:Test|TestWithParam|WithParamInterface)\b/g) {
        check("fixture", $1, $-[0]);
    }
    END { exit $status }
' || exit 1
