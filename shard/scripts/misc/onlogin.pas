{ Runs as the last step of every login (and of a new character's first
  one): PARAMETER1 is the player's index. The player is greeted in his
  client; the console notes who came. }
uses Basic, Vrel, PrimitiveVrel;

var
  Player: TObjectReference;

begin
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  Tell(PARAMETER1, 'Welcome to ' + ShardName + ', ' + GetName(Player) + '! Type #help for the commands.');
  Announce(GetName(Player) + ' (player ' + PARAMETER1 + ') has entered the world.');
end.
