{ Runs when a logged-in player's connection has closed: PARAMETER1 is the
  player's index. The server logs the player out when this script ends,
  so it must not wait for anything. }
uses Basic, Vrel, PrimitiveVrel;

begin
  Announce(GetName(GetObjectReference(OTPLAYER, StrToCard(PARAMETER1))) + ' (player ' + PARAMETER1 +
    ') has left the world.');
end.
