#!/usr/bin/perl
# An independent SMS panel for the interoperability test: a SOAP::Lite server
# (Debian's libsoap-lite-perl) on HTTP::Daemon that serves the contract's
# send_sms and sms_deliver, with interop_panel.wsdl as its description.
#
#   perl soap_lite_panel.pl
#
# Listens on a free loopback port and prints "listening on 127.0.0.1:PORT".
# GET /interop/panel.wsdl gives the description, POST /interop/endpoint the
# operations. Each call is checked the way a strict panel would read it: the
# HTTP headers, then every parameter element by name and by its xsi:type
# (resolved through its namespace, not by prefix), arrays by their
# SOAP-ENC:arrayType, item count and items. A request that breaks a rule is
# answered with a SOAP fault naming the rule. Answers are encoded by
# SOAP::Lite itself:
#   send_sms    ["4464", username, password, sender_number, receiver_number,
#                note, onlysend] (the first autotyped as xsd:int, the others
#                xsd:string); username "reject-me" gives a fault instead.
#   sms_deliver [5, 4294967303, -1, the smsid item, dargah], autotyped (the
#                second as xsd:long).
# Serves one connection at a time and exits after 60 s without a connection.
use strict;
use warnings;
use FindBin;
use HTTP::Daemon;
use HTTP::Response;
use SOAP::Lite;
use SOAP::Transport::HTTP;

my $XSD = 'http://www.w3.org/2001/XMLSchema';
my $XSI = 'http://www.w3.org/2001/XMLSchema-instance';
my $ENC = 'http://schemas.xmlsoap.org/soap/encoding/';
my $NS  = 'urn:interop_panel';

# The SOAPAction header of the request being handled.
our $action = '';

package InteropPanel;
use base 'SOAP::Server::Parameters';

sub reject { die SOAP::Fault->faultcode('Client')->faultstring(shift) }

sub check_action {
  my $op = shift;
  reject("SOAPAction \"$NS#$op\" expected, got $action")
    unless $action eq "\"$NS#$op\"";
}

# The value of one parameter element; TYPE is string, int or string[].
sub value_of {
  my ($som, $path, $data, $name, $type) = @_;
  my $attrs = $data->attr;    # read before ->type, which consumes xsi:type
  my $xsi_type = $attrs->{"{$XSI}type"} // 'none';
  reject("parameter '$name' expected, '" . $data->name . "' found")
    unless $data->name eq $name;
  if ($type ne 'string[]') {
    reject("$name: type {$XSD}$type expected, $xsi_type found")
      unless $xsi_type eq "{$XSD}$type";
    my $value = $data->value;
    return defined $value ? $value : '';
  }
  reject("$name: type {$ENC}Array expected, $xsi_type found")
    unless $xsi_type eq "{$ENC}Array";
  my @items = $som->dataof("$path/*");
  my $array_type = $attrs->{"{$ENC}arrayType"} // 'none';
  my $count = scalar @items;
  reject("$name: arrayType {$XSD}string[$count] expected, $array_type found")
    unless $array_type eq "{$XSD}string[$count]";
  for my $item (@items) {
    reject("$name: element 'item' expected, '" . $item->name . "' found")
      unless $item->name eq 'item';
  }
  return [map { my $v = $_->value; defined $v ? $v : '' } @items];
}

# The values of the call's parameters, checked against EXPECTED: pairs of
# name and type, in order.
sub parameters {
  my ($som, @expected) = @_;
  my @elements = $som->dataof('/Envelope/Body/[1]/*');
  my $wanted = @expected / 2;
  reject("$wanted parameters expected, " . scalar(@elements) . " found")
    unless @elements == $wanted;
  my @values;
  for my $i (0 .. $#elements) {
    push @values, value_of($som, '/Envelope/Body/[1]/[' . ($i + 1) . ']',
      $elements[$i], $expected[2 * $i], $expected[2 * $i + 1]);
  }
  return @values;
}

sub one_item {
  my ($name, $items) = @_;
  reject("$name: one item expected") unless @$items == 1;
  return $items->[0];
}

sub send_sms {
  my $som = pop;
  check_action('send_sms');
  my ($username, $password, $sender, $receiver, $note, $date, $unique,
    $flash, $onlysend) = parameters($som,
    username => 'string', password => 'string',
    sender_number => 'string[]', receiver_number => 'string[]',
    note => 'string[]', date => 'string[]', request_uniqueid => 'string[]',
    flash => 'string[]', onlysend => 'string');
  for ([date => $date], [request_uniqueid => $unique], [flash => $flash]) {
    reject("$_->[0]: no items expected") if @{ $_->[1] };
  }
  reject('send_sms rejected for reject-me') if $username eq 'reject-me';
  my @echo = ($username, $password, one_item(sender_number => $sender),
    one_item(receiver_number => $receiver), one_item(note => $note),
    $onlysend);
  return ['4464', map { SOAP::Data->type(string => $_) } @echo];
}

sub sms_deliver {
  my $som = pop;
  check_action('sms_deliver');
  my ($smsid, $dargah) =
    parameters($som, smsid_arr => 'string[]', dargah => 'int');
  return [5, 4294967303, -1, one_item(smsid_arr => $smsid) + 0, $dargah + 0];
}

package main;

sub read_file {
  my $path = shift;
  open(my $in, '<:raw', $path) or die "Cannot read $path: $!";
  local $/;
  return <$in>;
}

my $daemon = HTTP::Daemon->new(LocalAddr => '127.0.0.1', LocalPort => 0,
  ReuseAddr => 1, Timeout => 60) or die "Cannot listen: $!";
my $port = $daemon->sockport;
my $wsdl = read_file("$FindBin::Bin/interop_panel.wsdl");
$wsdl =~ s{\@ENDPOINT\@}{http://127.0.0.1:$port/interop/endpoint}g;
my $soap = SOAP::Transport::HTTP::Server->new->dispatch_with(
  { $NS => 'InteropPanel' });

sub fault {
  my ($request, $text) = @_;
  $soap->request($request);
  $soap->make_fault($SOAP::Constants::FAULT_CLIENT, $text);
  return $soap->response;
}

sub call {
  my $request = shift;
  my $type = $request->header('Content-Type') // 'none';
  return fault($request, "Content-Type $type is not text/xml; charset=utf-8")
    unless $type eq 'text/xml; charset=utf-8';
  return fault($request, 'Expect header sent')
    if defined $request->header('Expect');
  local $action = $request->header('SOAPAction') // 'none';
  $soap->request($request);
  $soap->handle;
  return $soap->response;
}

$| = 1;
print "listening on 127.0.0.1:$port\n";
while (my $connection = $daemon->accept) {
  while (my $request = $connection->get_request) {
    my $path = $request->uri->path;
    my $response;
    if ($request->method eq 'GET' && $path eq '/interop/panel.wsdl') {
      $response = HTTP::Response->new(200, 'OK',
        ['Content-Type' => 'text/xml; charset=utf-8'], $wsdl);
    } elsif ($request->method eq 'POST' && $path eq '/interop/endpoint') {
      $response = call($request);
    } else {
      $response = HTTP::Response->new(404, 'Not Found');
    }
    $connection->send_response($response);
  }
  $connection->close;
}
